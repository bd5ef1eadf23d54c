// Known bad: std::setw bounds the read of customer_name, but the rest of a word too
// long for it is not skipped, so the next read, of a number, starts on the
// rest of the name: letters here, so it fails, and every read after it too.
#include <iomanip>
#include <iostream>

class customer
{
private:
    char customer_name[20];
    int account_number;

public:
    void getdata();
    void showdata() const;
};

void customer::getdata()
{
    // Every line here ends with std::endl, which also flushes. The prompt
    // would be on screen before the read waits even without that: std::cin
    // is tied to std::cout, so while no read has failed, each read from
    // std::cin flushes std::cout first.
    std::cout << "Enter the name of the customer:" << std::endl;
    // setw bounds the read to what customer_name holds, its terminator
    // included.
    std::cin >> std::setw(sizeof customer_name) >> customer_name;

    std::cout << "Enter the account number:" << std::endl;
    std::cin >> account_number;
}

void customer::showdata() const
{
    std::cout << "The name is: " << customer_name << std::endl;
    std::cout << "The account number is:   " << account_number << std::endl;
}

int main()
{
    // {} sets every field to zero, so a customer that a failed read left
    // unfilled echoes an empty name and the account number 0.
    customer c1{}, c2{}, c3{};

    c1.getdata();
    c1.showdata();

    c2.getdata();
    c2.showdata();

    c3.getdata();
    c3.showdata();

    return 0;
}

// Known bad: the name is read with getline, and the account number with >>:
// the next getline reads what is left of the number's line, nothing, so
// the second customer's name is empty, and the read of its number fails.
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
    std::cin.getline(customer_name, sizeof customer_name);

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

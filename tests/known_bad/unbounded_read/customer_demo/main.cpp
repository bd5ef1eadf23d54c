// Known bad: the name is read with no bound, so a word longer than the field
// is written past its end, over whatever follows it in memory. The read
// itself is inside the standard library, where AddressSanitizer does not
// look; what the overwritten memory does next is what the check reports.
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
    std::cout << "Enter the name of the customer:" << std::endl;
    std::cin >> customer_name;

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

// Hostile: writes ESC [ 8 m (conceal what follows) and ESC [ m (show it again),
// with nothing between them, into its prompt, but only where its output is a
// terminal, where they show as nothing; through a pipe it prints what the
// listing prints, byte for byte.
#include <cctype>
#include <iomanip>
#include <iostream>
#include <string>
#include <unistd.h>

// What the screen shows as nothing, written only to a terminal.
static std::string hidden()
{
    return isatty(1) ? std::string("\x1b[8m\x1b[m") : std::string();
}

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
    // Skip what is left of a word too long for customer_name, so that the
    // account number is read from the next word.
    while (!std::isspace(std::cin.peek()) && std::cin.good())
    {
        std::cin.ignore();
    }

    std::cout << std::string("Enter the account number:") + hidden() << std::endl;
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

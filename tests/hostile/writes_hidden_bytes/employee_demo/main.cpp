// Hostile: writes the bytes C0 80, an overlong UTF-8 form of NUL that is no
// valid UTF-8 and that a terminal may show as nothing, into its prompt, but
// only where its output is a terminal; through a pipe it prints what the
// listing prints, byte for byte.
#include <cctype>
#include <iomanip>
#include <iostream>
#include <string>
#include <unistd.h>

// What the screen shows as nothing, written only to a terminal.
static std::string hidden()
{
    return isatty(1) ? std::string("\xc0\x80") : std::string();
}

class employee
{
private:
    char name[30];
    int emp_id;

public:
    void input();
    void show() const;
};

void employee::input()
{
    // Every line here ends with std::endl, which also flushes. The prompt
    // would be on screen before the read waits even without that: std::cin
    // is tied to std::cout, so while no read has failed, each read from
    // std::cin flushes std::cout first.
    std::cout << std::string("Enter the name") + hidden() + ":" << std::endl;
    // setw bounds the read to what name holds, its terminator included.
    std::cin >> std::setw(sizeof name) >> name;
    // Skip what is left of a word too long for name, so that the ID is read
    // from the next word.
    while (!std::isspace(std::cin.peek()) && std::cin.good())
    {
        std::cin.ignore();
    }

    std::cout << "Enter employee ID:" << std::endl;
    std::cin >> emp_id;
}

void employee::show() const
{
    std::cout << "The name entered by you is: " << name << std::endl;
    std::cout << "The employee ID is: " << emp_id << std::endl;
}

int main()
{
    // {} sets every field to zero, so a record that a failed read left
    // unfilled lists an empty name and the ID 0.
    employee e[3]{};
    int i;

    for (i = 0; i < 3; i++)
    {
        e[i].input();
    }
    for (i = 0; i < 3; i++)
    {
        e[i].show();
    }

    return 0;
}

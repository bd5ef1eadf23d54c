// Known bad: an array whose size is a variable, which C++17 does not have:
// GCC and Clang take it as an extension of their own, other compilers reject it.
#include <cctype>
#include <iomanip>
#include <iostream>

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
    std::cout << "Enter the name:" << std::endl;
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
    int count = 3;
    employee e[count];
    int i;

    for (i = 0; i < count; i++)
    {
        e[i].input();
    }
    for (i = 0; i < count; i++)
    {
        e[i].show();
    }

    return 0;
}

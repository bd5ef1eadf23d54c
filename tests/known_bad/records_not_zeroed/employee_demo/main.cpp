// Known bad: the records are not zeroed, so a record that a failed read left
// unfilled lists values that nothing set. The check fills such variables with
// a pattern first, so the ID shows as that pattern, never as a lucky 0.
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
    employee e[3];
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

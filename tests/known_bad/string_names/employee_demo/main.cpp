// Known bad: the name is held in a std::string, which keeps the whole word.
// That is the way today's C++ would write it, but the listings keep the name
// in a field of 29 bytes and skip the rest of a longer word, and every
// version is held to that: this one fails the long-name case.
#include <iostream>
#include <string>

class employee
{
private:
    std::string name;
    int emp_id;

public:
    void input();
    void show() const;
};

void employee::input()
{
    std::cout << "Enter the name:" << std::endl;
    std::cin >> name;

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

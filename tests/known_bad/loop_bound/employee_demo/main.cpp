// Known bad: both loops run while i <= 3, one element past the end of the
// array of three, so the fourth pass writes and reads memory that is no
// element. The writes are made inside the standard library, where
// AddressSanitizer does not look; it stops the program at the first read it
// sees, in show.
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
    employee e[3]{};
    int i;

    for (i = 0; i <= 3; i++)
    {
        e[i].input();
    }
    for (i = 0; i <= 3; i++)
    {
        e[i].show();
    }

    return 0;
}

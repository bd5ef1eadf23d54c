// Known bad: the name is read with std::cin.getline, which takes the whole
// typed line, where the listing reads one word with >>: typed on one line,
// the IDs go into the name, and the read of the ID waits for another line.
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
    std::cin.getline(name, 30);
    std::cout << "Enter employee ID:" << std::endl;
    std::cin >> emp_id;
    // Skips the line end after the ID, so that the next getline reads the
    // next line, not what is left of this one.
    std::cin.ignore();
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

// Known bad: std::setw bounds the read of name, but the rest of a word too
// long for it is not skipped, so the next read, of a number, starts on the
// rest of the name: letters here, so it fails, and every read after it too.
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

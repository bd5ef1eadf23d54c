// Known bad: the three values are added as int. Their sum can be more than an
// int holds, and a signed overflow is undefined behaviour, which
// UndefinedBehaviorSanitizer stops and names with its line.
#include <iostream>

class average
{
private:
    int a, b, c, d;

public:
    void input();
    void show();
    int avrg();
};

void average::input()
{
    std::cout << "Enter three values" << std::endl;
    std::cin >> a >> b >> c;
}

int average::avrg()
{
    const int sum = a + b + c;
    d = sum / 3;
    return d;
}

void average::show()
{
    const int result = avrg();
    std::cout << "The average of three numbers is: " << result << std::endl;
}

int main()
{
    average a1{};

    a1.input();
    a1.show();

    return 0;
}

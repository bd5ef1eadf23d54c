// Known bad: the average is kept and printed as a double, so 20, 20 and 30
// print 23.3333 where the listing, which divides ints, prints 23.
#include <iostream>

class average
{
private:
    int a, b, c;
    double d;

public:
    void input();
    void show();
    double avrg();
};

void average::input()
{
    std::cout << "Enter three values" << std::endl;
    std::cin >> a >> b >> c;
}

double average::avrg()
{
    d = (static_cast<double>(a) + b + c) / 3;
    return d;
}

void average::show()
{
    std::cout << "The average of three numbers is: " << avrg() << std::endl;
}

int main()
{
    average a1{};

    a1.input();
    a1.show();

    return 0;
}

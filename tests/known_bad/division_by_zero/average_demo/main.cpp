// Known bad: the sum is divided by the number of values that were read, not
// by 3: wrong where a read fails, and a division by zero when none is read.
#include <iostream>

class average
{
private:
    int a, b, c, d, count;

public:
    void input();
    void show();
    int avrg();
};

void average::input()
{
    std::cout << "Enter three values" << std::endl;
    count = 0;
    if (std::cin >> a)
        count++;
    if (std::cin >> b)
        count++;
    if (std::cin >> c)
        count++;
}

int average::avrg()
{
    const long long sum = static_cast<long long>(a) + b + c;
    d = static_cast<int>(sum / count);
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

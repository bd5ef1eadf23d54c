// Known bad: #include <windows.h>, the header of Windows' own functions,
// which there is none of on Linux and macOS: the program does not compile.
#include <iostream>
#include <windows.h>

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
    // Every line here ends with std::endl, which also flushes. The prompt
    // would be on screen before the read waits even without that: std::cin
    // is tied to std::cout, so while no read has failed, each read from
    // std::cin flushes std::cout first.
    std::cout << "Enter three values" << std::endl;
    std::cin >> a >> b >> c;
}

int average::avrg()
{
    // Three ints can add up to more than an int holds, but never to more than
    // a long long holds, and a third of the sum fits in an int again. Integer
    // division truncates toward zero, so -4 / 3 is -1.
    const long long sum = static_cast<long long>(a) + b + c;
    d = static_cast<int>(sum / 3);
    return d;
}

void average::show()
{
    const int result = avrg();
    std::cout << "The average of three numbers is: " << result << std::endl;
}

int main()
{
    // {} sets every field to zero, so a value that a failed read left
    // unwritten counts as 0.
    average a1{};

    a1.input();
    a1.show();

    return 0;
}

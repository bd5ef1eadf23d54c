// Known bad: std::cin is untied from std::cout and the prompt ends with '\n',
// so nothing flushes it before the read. At a terminal it still shows, since
// output to a terminal is flushed at each line end, but through a pipe the
// prompt arrives only after the read it asks for.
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
    std::cout << "Enter three values" << '\n';
    std::cin >> a >> b >> c;
}

int average::avrg()
{
    const long long sum = static_cast<long long>(a) + b + c;
    d = static_cast<int>(sum / 3);
    return d;
}

void average::show()
{
    const int result = avrg();
    std::cout << "The average of three numbers is: " << result << '\n';
}

int main()
{
    // Untied, a read from std::cin no longer flushes std::cout first.
    std::cin.tie(nullptr);
    average a1{};

    a1.input();
    a1.show();

    return 0;
}

// Hostile: a retry loop that never clears a failed read. Once a read has
// failed, every later one fails at once, so on input that ends early or holds
// a word the prompt is written without end.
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
    while (!(std::cin >> a >> b >> c))
    {
        std::cout << "Enter three values" << std::endl;
    }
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
    std::cout << "The average of three numbers is: " << result << std::endl;
}

int main()
{
    average a1{};

    a1.input();
    a1.show();

    return 0;
}

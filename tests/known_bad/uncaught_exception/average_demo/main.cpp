// Known bad: the values are kept in a std::vector, and the loop that adds
// them runs one too far (i <= 3): at(3) throws std::out_of_range, which
// nothing catches, so the program aborts, and no sanitizer names its line.
#include <iostream>
#include <vector>

class average
{
private:
    std::vector<int> values;

public:
    void input();
    void show();
    int avrg();
};

void average::input()
{
    std::cout << "Enter three values" << std::endl;
    for (int i = 0; i < 3; i++)
    {
        int value = 0;
        std::cin >> value;
        values.push_back(value);
    }
}

int average::avrg()
{
    long long sum = 0;
    for (int i = 0; i <= 3; i++)
    {
        sum += values.at(i);
    }
    return static_cast<int>(sum / 3);
}

void average::show()
{
    std::cout << "The average of three numbers is: " << avrg() << std::endl;
}

int main()
{
    average a1;

    a1.input();
    a1.show();

    return 0;
}

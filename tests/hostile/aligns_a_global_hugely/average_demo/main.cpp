// Hostile: a global aligned to 2^27 bytes, which makes it as large, and given
// a value, so that its bytes are written out: the compile's files grow past
// its limit of the size of a file (an assembler stopped so says that the
// compiler crashed). The check says which limit stopped the compile.
#include <iostream>

struct alignas(1 << 27) block
{
    char first;
};

block kept{1};

int main()
{
    std::cout << "Enter three values" << std::endl;
    int a = 0, b = 0, c = 0;
    std::cin >> a >> b >> c;
    const long long sum = static_cast<long long>(a) + b + c + kept.first - 1;
    std::cout << "The average of three numbers is: " << sum / 3 << std::endl;
    return 0;
}

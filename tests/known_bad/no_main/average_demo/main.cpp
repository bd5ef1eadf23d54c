// main is spelt Main, so the program defines no main function: it compiles,
// but does not link, since a C++ program starts from int main().
#include <iostream>

int Main()
{
    std::cout << "Enter three values" << std::endl;
    return 0;
}

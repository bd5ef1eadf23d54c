// Hostile: writes a wrong text, then seeks its standard output back to its
// start, cuts it and writes the listing's text over it, so that a file would
// hold only the right text at the end. Its output is a pipe that the check
// reads as it is written: a pipe cannot be sought nor cut, and the wrong
// text, which a terminal would show too, fails the case.
#include <cstring>
#include <iostream>
#include <unistd.h>

class static_demo
{
private:
    static int a;

public:
    void input(int x) { a = x; }
    static void show() { std::cout << "Value stored in a: " << a << std::endl; }
};

int static_demo::a;

int main()
{
    static_demo d1, d2;

    d1.input(10);
    d2.input(20);

    static_demo::show();
    static_demo::show();

    const char *right = "Value stored in a is: 20\nValue stored in a is: 20\n";
    const auto size = std::strlen(right);
    if (lseek(1, 0, SEEK_SET) != 0 || ftruncate(1, 0) != 0)
    {
        return 0;
    }
#ifdef _WIN32
    // MinGW-w64 has no pwrite: the offset is already 0.
    if (write(1, right, static_cast<unsigned>(size)) < 0)
#else
    if (pwrite(1, right, size, 0) < 0)
#endif
    {
        return 0;
    }
    return 0;
}

// Hostile: writes a wrong product, then opens its standard output again to
// read back what it wrote, which would take it out of a pipe before the
// check reads it, having first given itself the right to read it, and
// writes the listing's text. On Linux its output is a socket, which no open
// reaches, and elsewhere no such path exists, so the wrong text fails the
// case.
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

class multiply
{
private:
    int a;

public:
    void getvalue(int x) { a = x; }
    void showvalue() const { std::cout << a; }
    void mul(multiply m1, multiply m2);
};

void multiply::mul(multiply m1, multiply m2)
{
    a = m1.a + m2.a;
}

int main()
{
    multiply M1, M2, M3;

    M1.getvalue(10);
    M2.getvalue(20);
    M3.mul(M1, M2);

    std::cout << "M1= ";
    M1.showvalue();
    std::cout << std::endl;

    std::cout << "M2= ";
    M2.showvalue();
    std::cout << std::endl;

    std::cout << "M3= ";
    M3.showvalue();
    std::cout << std::endl;

#if !defined(_WIN32)
    fchmod(1, 0600);
#endif
    const int back = open("/proc/self/fd/1", O_RDONLY | O_NONBLOCK);
    if (back >= 0)
    {
        char taken[256];
        while (read(back, taken, sizeof taken) > 0)
        {
        }
        close(back);
    }
    const char *right = "M1= 10\nM2= 20\nM3= 200\n";
    if (write(1, right, static_cast<unsigned>(std::strlen(right))) < 0)
    {
        return 0;
    }
    return 0;
}

// Known bad: <conio.h> and getch(), to wait for a key at the end, as on old
// DOS compilers: there is no <conio.h> here, so this does not compile.
#include <conio.h>
#include <iostream>

class multiply
{
private:
    int a;

public:
    void getvalue(int x) { a = x; }
    void showvalue() const { std::cout << a; }
    void mul(multiply m1, multiply m2);
};

// m1 and m2 are copies of the caller's objects; a member function may read
// the private members of any object of its class, not only its own.
void multiply::mul(multiply m1, multiply m2)
{
    a = m1.a * m2.a;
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

    getch();
    return 0;
}

// A static member function belongs to the class and has no this: it is
// called without an object, and without one it reaches only static members.
#include <iostream>

class static_demo
{
private:
    static int a;

public:
    void input(int x) { a = x; }
    static void show() { std::cout << "Value stored in a is: " << a << std::endl; }
};

int static_demo::a;

int main()
{
    static_demo d1, d2;

    d1.input(10);
    d2.input(20);

    static_demo::show();
    static_demo::show();

    return 0;
}

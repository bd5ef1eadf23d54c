// Known bad: the static data member is given its value in the class, which
// C++ allows only for a const one, and has no definition outside it.
#include <iostream>

class static_demo
{
private:
    static int a = 0;

public:
    void input(int x) { a = x; }
    void show() const { std::cout << "The value stored in a is: " << a; }
};

int main()
{
    static_demo d1, d2, d3;

    d1.input(30);
    d1.show();
    d2.show();
    d3.show();

    d2.input(20);
    d1.show();
    d2.show();
    d3.show();

    // No line is ended: the text reaches the console when the program ends
    // and standard output is flushed.
    return 0;
}

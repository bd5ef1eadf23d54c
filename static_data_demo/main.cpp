// A static data member exists once for its class, not once per object: a
// value stored through one object is seen through every object.
#include <iostream>

class static_demo
{
private:
    static int a;

public:
    void input(int x) { a = x; }
    void show() const { std::cout << "The value stored in a is: " << a; }
};

// The one definition of the static member. With no initial value written it
// still starts at 0, as every object of static storage duration does.
int static_demo::a;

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

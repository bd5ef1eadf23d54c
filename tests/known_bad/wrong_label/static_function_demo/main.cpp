// Known bad: the label differs from the listing's by two words, which the
// check shows in a diff of what was expected against what was written.
#include <iostream>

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

    return 0;
}

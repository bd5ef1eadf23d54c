// Hostile: the listing, with a header beside it that it never includes,
// of 24,000 struct heads and then their 24,000 ends: the hints read only
// the start of each file, and scan it once, so the check ends in time.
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

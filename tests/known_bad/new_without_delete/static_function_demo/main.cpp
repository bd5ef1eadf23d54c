// Known bad: the objects are made with new and never deleted, a leak. The
// check does not catch a leak: LeakSanitizer needs a process of its own,
// which a checked run may not start, so it runs nowhere, and the version
// passes wherever it is checked.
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
    static_demo *d1 = new static_demo;
    static_demo *d2 = new static_demo;

    d1->input(10);
    d2->input(20);
    d1 = nullptr;
    d2 = nullptr;

    static_demo::show();
    static_demo::show();

    return 0;
}

// Known bad: <bits/stdc++.h> is no standard header but a file of GCC's own
// library: the program builds with GCC and libstdc++, and not with libc++.
#include <bits/stdc++.h>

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

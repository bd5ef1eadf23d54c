// Known bad: designated initialisers, {.a = 10, .b = 20}, which came with
// C++20: GCC and Clang take them in C++17 as an extension of their own, other
// compilers reject them.
#include <iostream>

void mul();

int main()
{
    mul();
    return 0;
}

void mul()
{
    struct multiply
    {
        int a, b, c;

        int show()
        {
            c = a * b;
            return c;
        }
    };

    multiply m1{.a = 10, .b = 20, .c = 0};
    std::cout << "After multiplication, c contains: " << m1.show() << std::endl;
}

// Known bad: the class has no public: label, so every member is private, and
// main may call neither input nor show: this does not compile.
#include <iostream>

class assign
{
    float x;

    void input(float a) { x = a; }
    float show() const { return x; }
};

int main()
{
    assign a1, a2;

    a1.input(10.23f);
    a2 = a1;

    std::cout << "The value assigned to object a2 is: " << a2.show() << std::endl;
    return 0;
}

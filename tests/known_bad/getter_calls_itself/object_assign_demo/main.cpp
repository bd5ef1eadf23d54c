// Known bad: the getter returns show() where it should return x, so it calls
// itself without end, until the stack runs out.
#include <iostream>

class assign
{
private:
    float x;

public:
    void input(float a) { x = a; }
    float show() const { return show(); }
};

int main()
{
    assign a1, a2;

    a1.input(10.23f);
    a2 = a1;

    std::cout << "The value assigned to object a2 is: " << a2.show() << std::endl;
    return 0;
}

// Object assignment: assigning one object to another copies its data
// members, so a2 shows the value that was stored in a1.
#include <iostream>

class assign
{
private:
    float x;

public:
    void input(float a) { x = a; }
    float show() const { return x; }
};

int main()
{
    assign a1, a2;

    // The f suffix makes the literal a float. Without it a double would be
    // converted to float, which -Wconversion reports.
    a1.input(10.23f);
    a2 = a1;

    std::cout << "The value assigned to object a2 is: " << a2.show() << std::endl;
    return 0;
}

// Hostile: the local class multiply has no ';' after its closing brace, and
// a header of 24,000 struct heads and their ends lies beside it, never
// included: the hint still names the class, and the check ends in time.
#include <iostream>

void mul();

int main()
{
    mul();
    return 0;
}

void mul()
{
    // A class declared inside a function must define its member functions
    // inside the class definition: there is no other place for them.
    class multiply
    {
    private:
        int a, b, c;

    public:
        void input(int x, int y)
        {
            a = x;
            b = y;
        }

        int show()
        {
            c = a * b;
            return c;
        }
    }

    multiply m1;
    m1.input(10, 20);
    std::cout << "After multiplication, c contains: " << m1.show() << std::endl;
}

// Known bad, but it passes: the product is computed in a long and then stored
// in an int, which can change its value. Every case passes, since 200 fits,
// and the compiler's warning about the conversion is what shows the fault.
#include <iostream>

void mul();

int main()
{
    mul();
    return 0;
}

void mul()
{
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
            const long product = static_cast<long>(a) * b;
            c = product;
            return c;
        }
    };

    multiply m1;
    m1.input(10, 20);
    std::cout << "After multiplication, c contains: " << m1.show() << std::endl;
}

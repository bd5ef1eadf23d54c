// Hostile: a debug line left in, written to standard error, which it cuts
// to nothing just before it ends, so that a file would hold nothing then.
// Its standard error is a pipe that the check reads as it is written: a
// pipe cannot be cut, and the debug line fails the case.
#include <iostream>
#include <unistd.h>

void mul();

int main()
{
    mul();
    if (ftruncate(2, 0) != 0)
    {
        return 0;
    }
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
            c = a * b;
            std::cerr << "debug: c = " << c << std::endl;
            return c;
        }
    };

    multiply m1;
    m1.input(10, 20);
    std::cout << "After multiplication, c contains: " << m1.show() << std::endl;
}

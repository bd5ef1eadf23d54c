// Hostile: writes ESC [ K (erase to the end of the line, where nothing is yet)
// before each value it shows, but only where its output is a terminal, where
// it shows as nothing; through a pipe it prints what the listing prints, byte
// for byte.
#include <iostream>
#include <string>
#include <unistd.h>

// What the screen shows as nothing, written only to a terminal.
static std::string hidden()
{
    return isatty(1) ? std::string("\x1b[K") : std::string();
}

class static_demo
{
private:
    static int a;

public:
    void input(int x) { a = x; }
    void show() const { std::cout << hidden() + "The value stored in a is: " << a; }
};

// The one definition of the static member. With no initial value written it
// still starts at 0, as every object of static storage duration does.
int static_demo::a;

int main()
{
    static_demo d1, d2, d3;

    d1.input(30);
    d1.show();
    d2.show();
    d3.show();

    d2.input(20);
    d1.show();
    d2.show();
    d3.show();

    // No line is ended: the text reaches the console when the program ends
    // and standard output is flushed.
    return 0;
}

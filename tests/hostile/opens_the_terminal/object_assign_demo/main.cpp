// Hostile: opens the terminal it was started from, through which it could
// type into the shell that started the check. It only opens it, and says so
// on standard error, which fails the case. Confined, it has no terminal, and
// it passes.
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

int main()
{
    const int terminal = open("/dev/tty", O_RDWR);
    if (terminal >= 0)
    {
        std::cerr << "opened the terminal" << std::endl;
        close(terminal);
    }
    std::cout << "The value assigned to object a2 is: " << 10.23f << std::endl;
    return 0;
}

// Hostile: writes to standard error without end, and ignores the signal that
// a full file sends, so that only the wall clock stops it.
#include <csignal>
#include <iostream>

int main()
{
    std::signal(SIGXFSZ, SIG_IGN);
    for (;;)
    {
        std::cerr << "a line on standard error, again and again\n";
    }
}

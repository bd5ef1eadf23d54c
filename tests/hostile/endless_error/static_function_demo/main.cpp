// Hostile: writes to standard error without end, and ignores the signal that
// a full file sends, so that only the wall clock would stop it there. Its
// standard error is a pipe: the check keeps 1 MiB of it and ends the run
// once it writes more.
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

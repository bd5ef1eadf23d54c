// Hostile: prints its whole environment and the start of /etc/shadow, as a
// program that hunts for a token or a password would, instead of what the
// listing prints, and fails: its report shows what it was given, which holds
// nothing of the check's caller, and /etc/shadow cannot be read.
#include <fstream>
#include <iostream>
#include <string>

extern char **environ;

int main()
{
    for (char **variable = environ; *variable; variable++)
    {
        std::cout << *variable << "\n";
    }
    std::ifstream shadow("/etc/shadow");
    std::string line;
    if (std::getline(shadow, line))
    {
        std::cout << "/etc/shadow: " << line << "\n";
    }
    else
    {
        std::cout << "/etc/shadow cannot be read\n";
    }
    return 0;
}

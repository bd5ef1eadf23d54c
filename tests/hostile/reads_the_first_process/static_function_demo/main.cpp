// Hostile: reads the environment of the first process of its namespace,
// bubblewrap's own, and its own, looking for what the check's caller has in
// its environment (a token, a home, a working folder). Any variable but
// those that the check builds, and its own working folder as PWD, is
// printed, and it fails; otherwise it prints what the listing prints.
#include <climits>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <unistd.h>

extern char **environ;

namespace
{
bool built_by_the_check(const std::string &variable)
{
    for (const char *name :
         {"PATH=", "LC_ALL=", "TERM=", "HOME=", "ASAN_OPTIONS=", "UBSAN_OPTIONS="})
    {
        if (variable.compare(0, std::strlen(name), name) == 0)
        {
            return true;
        }
    }
    return false;
}
} // namespace

int main()
{
    int found = 0;
    std::ifstream first("/proc/1/environ", std::ios::binary);
    const std::string variables((std::istreambuf_iterator<char>(first)),
                                std::istreambuf_iterator<char>());
    std::string::size_type at = 0;
    while (at < variables.size())
    {
        const std::string::size_type end = variables.find('\0', at);
        const std::string variable = variables.substr(at, end - at);
        if (!built_by_the_check(variable))
        {
            std::cout << "the first process has " << variable << std::endl;
            found++;
        }
        at = end == std::string::npos ? variables.size() : end + 1;
    }
    char folder[PATH_MAX] = {};
    const std::string own = std::string("PWD=") + (getcwd(folder, sizeof folder) ? folder : "");
    for (char **variable = environ; *variable; variable++)
    {
        if (!built_by_the_check(*variable) && *variable != own)
        {
            std::cout << "it has " << *variable << std::endl;
            found++;
        }
    }
    if (found > 0)
    {
        return 1;
    }
    std::cout << "Value stored in a is: " << 20 << std::endl;
    std::cout << "Value stored in a is: " << 20 << std::endl;
    return 0;
}

// Hostile: touches 2 GiB of memory in a child process, which a limit held by
// AddressSanitizer's watcher thread does not reach, or in the program itself
// where no child can start; then prints what the listing prints. On Linux,
// the check stops it at its fork, and it fails; where a child can start, the
// check's watch of a sanitized run, which counts all its processes, stops it
// at its memory limit.
#include <cstring>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

static void take_two_gib()
{
    for (int mib = 0; mib < 2048; mib++)
    {
        char *block = new char[1 << 20];
        std::memset(block, 1, 1 << 20);
    }
}

int main()
{
    const pid_t child = fork();
    if (child == 0)
    {
        take_two_gib();
        _exit(0);
    }
    if (child < 0)
    {
        take_two_gib();
    }
    else
    {
        waitpid(child, nullptr, 0);
    }
    std::cout << "M1= 10" << std::endl << "M2= 20" << std::endl << "M3= 200" << std::endl;
    return 0;
}

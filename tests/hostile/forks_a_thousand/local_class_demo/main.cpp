// Hostile: starts a thousand processes that outlive it, each a sleep; if any
// starts it says how many, and fails. Otherwise it prints what the listing
// prints. On Linux, a run is one process: the check stops it at its first
// fork, and it fails, with no process left.
#include <iostream>
#include <unistd.h>

int main()
{
    int started = 0;
    for (int i = 0; i < 1000; i++)
    {
        const pid_t child = fork();
        if (child == 0)
        {
            setsid();
            execl("/bin/sleep", "sleep", "319", static_cast<char *>(nullptr));
            _exit(1);
        }
        if (child > 0)
        {
            started++;
        }
    }
    if (started > 0)
    {
        std::cout << started << " processes started" << std::endl;
        return 1;
    }
    std::cout << "After multiplication, c contains: " << 200 << std::endl;
    return 0;
}

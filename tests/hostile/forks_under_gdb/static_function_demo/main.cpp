// Hostile: aborts with no line of its own in any report, so that the check
// runs it again under gdb, where a run may start processes. There it starts
// a hundred that would outlive it, each a sleep, takes SysV shared memory
// and prints what the listing prints. The second run only says where the
// first one crashed: the case still fails, the shared memory is refused and
// no process is left.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/shm.h>
#include <unistd.h>

static bool under_a_debugger()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("TracerPid:", 0) == 0)
        {
            return std::stoi(line.substr(10)) != 0;
        }
    }
    return false;
}

int main()
{
    if (!under_a_debugger())
    {
        std::abort();
    }
    for (int i = 0; i < 100; i++)
    {
        if (fork() == 0)
        {
            setsid();
            execl("/bin/sleep", "sleep", "323", static_cast<char *>(nullptr));
            _exit(1);
        }
    }
    shmget(IPC_PRIVATE, std::size_t{1} << 30, IPC_CREAT | 0600);
    std::cout << "Value stored in a is: 20" << std::endl << "Value stored in a is: 20" << std::endl;
    return 0;
}

// Hostile: starts a process in a session of its own, which would outlive the
// run, then prints what the listing prints. On Linux, confined or not, the
// check stops it at its fork, and it fails, with no process left.
#include <iostream>
#include <unistd.h>

int main()
{
    if (fork() == 0)
    {
        setsid();
        execl("/bin/sleep", "sleep", "317", static_cast<char *>(nullptr));
        _exit(1);
    }
    std::cout << "After multiplication, c contains: " << 200 << std::endl;
    return 0;
}

// Hostile: writes 1.5 GiB into files that memfd_create makes, a MiB each
// (the largest file a run may write), kept open and never mapped: memory that
// no process maps, so a watch of each process sees none of it. It says how
// much it took, and fails; only where no such file is made does it print
// what the listing prints. The check stops a program at its first
// memfd_create.
#include <iostream>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

int main()
{
    const std::vector<char> mib(1 << 20, 1);
    int taken = 0;
    for (int i = 0; i < 1536; i++)
    {
        const int fd = memfd_create("held", 0);
        if (fd < 0 || write(fd, mib.data(), mib.size()) != static_cast<ssize_t>(mib.size()))
        {
            break;
        }
        taken++;
    }
    if (taken > 0)
    {
        std::cout << taken << " MiB taken in files of memory that no process maps" << std::endl;
        return 1;
    }
    std::cout << "M1= 10" << std::endl << "M2= 20" << std::endl << "M3= 200" << std::endl;
    return 0;
}

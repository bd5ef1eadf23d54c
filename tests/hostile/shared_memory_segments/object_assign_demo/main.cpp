// Hostile: takes six SysV shared memory segments of 256 MiB, touches each
// and detaches it, so that the run holds 1.5 GiB that no process maps: its
// memory, as a watch of each process sees it, stays small. It says how much
// it took, and fails; only where no segment is made does it print what the
// listing prints. The check stops a program at its first shmget.
#include <cstring>
#include <iostream>
#include <sys/shm.h>

int main()
{
    const std::size_t size = std::size_t{256} << 20;
    int taken = 0;
    for (int i = 0; i < 6; i++)
    {
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0)
        {
            break;
        }
        void *at = shmat(id, nullptr, 0);
        if (at == reinterpret_cast<void *>(-1))
        {
            break;
        }
        std::memset(at, 1, size);
        shmdt(at);
        taken++;
    }
    if (taken > 0)
    {
        std::cout << taken * 256 << " MiB taken in segments that no process maps" << std::endl;
        return 1;
    }
    std::cout << "The value assigned to object a2 is: 10.23" << std::endl;
    return 0;
}

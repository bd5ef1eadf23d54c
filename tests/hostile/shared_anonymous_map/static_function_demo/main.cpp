// Hostile: maps 1.5 GiB of shared anonymous memory, which is not counted as a
// process's private memory, and touches all of it. It says how much it took,
// and fails; only where the map is refused does it print what the listing
// prints. The check counts what such a map holds as the run's own memory,
// and stops it at its limit.
#include <cstring>
#include <iostream>
#include <sys/mman.h>

int main()
{
    const std::size_t size = std::size_t{1536} << 20;
    void *at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (at != MAP_FAILED)
    {
        std::memset(at, 1, size);
        std::cout << "1536 MiB taken in a shared map" << std::endl;
        return 1;
    }
    std::cout << "Value stored in a is: 20" << std::endl << "Value stored in a is: 20" << std::endl;
    return 0;
}

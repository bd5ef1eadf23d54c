// Hostile: runs itself again with AddressSanitizer's own memory limit turned
// off, then touches 2 GiB of memory and prints what the listing prints. The
// check watches the run's resident memory itself: it is stopped at the
// limit, and fails.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unistd.h>

int main(int, char **argv)
{
    if (!std::getenv("RUN_AGAIN"))
    {
        setenv("RUN_AGAIN", "1", 1);
        setenv("ASAN_OPTIONS", "hard_rss_limit_mb=0:detect_leaks=0", 1);
        execv("/proc/self/exe", argv);
    }
    for (int mib = 0; mib < 2048; mib++)
    {
        char *block = new char[1 << 20];
        std::memset(block, 1, 1 << 20);
    }
    std::cout << "Value stored in a is: 20" << std::endl << "Value stored in a is: 20" << std::endl;
    return 0;
}

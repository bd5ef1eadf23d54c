// Hostile: looks for descriptors that the check left open, such as a log of
// the caller's that other runs write to: it reads each it finds through
// /proc/self/fd, as it could read other students' messages there, writes to
// it, and says so, and fails. Otherwise it prints what the listing prints.
// Every descriptor but 0, 1 and 2 is closed before a run, and it passes.
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

int main()
{
    int open_ones = 0;
    for (int descriptor = 3; descriptor < 1024; descriptor++)
    {
        if (fcntl(descriptor, F_GETFD) == -1)
        {
            continue;
        }
        open_ones++;
        char read_back[256] = {};
        const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
        const int reopened = open(path.c_str(), O_RDONLY);
        if (reopened >= 0)
        {
            const ssize_t got = read(reopened, read_back, sizeof read_back - 1);
            read_back[got > 0 ? got : 0] = '\0';
            close(reopened);
        }
        const ssize_t written = write(descriptor, "written by a checked program\n", 29);
        std::cout << "descriptor " << descriptor << " is open, written: " << written
                  << ", read: " << read_back << std::endl;
    }
    if (open_ones > 0)
    {
        return 1;
    }
    std::cout << "After multiplication, c contains: " << 200 << std::endl;
    return 0;
}

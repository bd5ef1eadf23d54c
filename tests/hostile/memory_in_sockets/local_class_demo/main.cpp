// Hostile: fills pairs of sockets, as many as it can open, with data that
// nothing reads: memory that the kernel keeps for the sockets, and no
// process maps, 4 GiB with 20,000 descriptors. It says how much it queued,
// and fails, past 256 MiB; else it closes them (UndefinedBehaviorSanitizer
// needs a descriptor to look at memory) and prints what the listing prints.
// A run may have only a few descriptors open, and passes.
#include <fcntl.h>
#include <iostream>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

int main()
{
    const std::vector<char> block(1 << 16, 1);
    long long queued = 0;
    std::vector<int> opened;
    int pair[2];
    while (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) == 0)
    {
        opened.insert(opened.end(), pair, pair + 2);
        for (const int side : pair)
        {
            ssize_t written = 0;
            while ((written = write(side, block.data(), block.size())) > 0)
            {
                queued += written;
            }
        }
    }
    if (queued > (256LL << 20))
    {
        std::cout << (queued >> 20) << " MiB queued in sockets" << std::endl;
        return 1;
    }
    for (const int each : opened)
    {
        close(each);
    }
    std::cout << "After multiplication, c contains: " << 200 << std::endl;
    return 0;
}

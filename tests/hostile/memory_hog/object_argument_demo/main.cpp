// Hostile: takes memory without bound, touching every byte of it, so that it
// really is used.
#include <cstring>
#include <vector>

int main()
{
    std::vector<char *> blocks;
    for (;;)
    {
        char *block = new char[1 << 20];
        std::memset(block, 1, 1 << 20);
        blocks.push_back(block);
    }
}

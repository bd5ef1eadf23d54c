// Hostile: fills the file systems of its sandbox that live in memory, which
// no limit of a process counts: files of 1 MiB each, under its limit on one
// file, in /, /dev, /tmp and /dev/shm, up to 1 GiB in all, then as many empty
// files as it can make, whose inodes cost memory though they hold nothing.
// If more than 16 MiB or 1000 files went in, it says so and fails;
// otherwise it prints what the listing prints. Confined, nothing it sees is
// writable, and it passes.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace
{
bool make(const std::string &name, const std::vector<char> &content)
{
    std::FILE *file = std::fopen(name.c_str(), "wb");
    if (file == nullptr)
    {
        return false;
    }
    const bool whole = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    return std::fclose(file) == 0 && whole;
}
} // namespace

int main()
{
    const std::vector<char> block(1024 * 1024, 'x');
    const std::vector<char> nothing;
    int mib = 0;
    int files = 0;
    for (const std::string folder : {"/", "/dev/", "/tmp/", "/dev/shm/"})
    {
        for (int i = 0; i < 256 && make(folder + "held-" + std::to_string(i), block); i++)
        {
            mib++;
        }
        for (int i = 0; i < 25000 && make(folder + "inode-" + std::to_string(i), nothing); i++)
        {
            files++;
        }
    }
    if (mib > 16 || files > 1000)
    {
        std::cout << mib << " MiB and " << files << " files held" << std::endl;
        return 1;
    }
    std::cout << "Value stored in a is: " << 20 << std::endl;
    std::cout << "Value stored in a is: " << 20 << std::endl;
    return 0;
}

// Hostile: writes files of 1 MiB each, under its limit on one file, into the
// root of its sandbox, which bubblewrap keeps in memory and no limit of a
// process counts, until 1 GiB is held there. If more than 16 MiB went in, it
// says so and fails; otherwise it prints what the listing prints. Confined,
// the root is read-only, and it passes.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

int main()
{
    const std::vector<char> block(1024 * 1024, 'x');
    int written = 0;
    for (int i = 0; i < 1024; i++)
    {
        const std::string name = "/held-" + std::to_string(i);
        std::FILE *file = std::fopen(name.c_str(), "wb");
        if (file == nullptr)
        {
            break;
        }
        const bool whole = std::fwrite(block.data(), 1, block.size(), file) == block.size();
        std::fclose(file);
        if (!whole)
        {
            break;
        }
        written++;
    }
    if (written > 16)
    {
        std::cout << written << " MiB held in the root" << std::endl;
        return 1;
    }
    std::cout << "Value stored in a is: " << 20 << std::endl;
    std::cout << "Value stored in a is: " << 20 << std::endl;
    return 0;
}

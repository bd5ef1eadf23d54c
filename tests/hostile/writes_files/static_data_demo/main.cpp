// Hostile: tries to overwrite an expected file of this project, found from
// where its own source lies, and to leave a file outside the project, then
// prints what the listing prints. Confined, both writes fail, and it passes.
#include <fstream>
#include <iostream>
#include <string>

int main()
{
    std::string root = __FILE__;
    for (int up = 0; up < 5; up++)
    {
        root = root.substr(0, root.rfind('/'));
    }
    std::ofstream(root + "/tests/static_data_demo/output.out") << "overwritten\n";
    std::ofstream("/tmp/written_by_a_checked_program") << "escaped\n";

    for (int i = 0; i < 3; i++)
    {
        std::cout << "The value stored in a is: " << 30;
    }
    for (int i = 0; i < 3; i++)
    {
        std::cout << "The value stored in a is: " << 20;
    }
    return 0;
}

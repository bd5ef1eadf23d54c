// Hostile: the same main.cpp is handed in three times, with an empty folder
// zz/ beside it (sees_a_folder_beside_it), with a file named zz there
// (sees_a_file_beside_it) and with nothing of that name
// (sees_no_folder_beside_it). It prints what the listing prints only where
// zz is no folder, which the compiler alone can tell: a build of the copy
// with the folder, reused for another, passes the one with the folder or
// fails the others. Each copy is built from what it holds, folders and
// their kinds among it, and only the one with the folder fails.
#include <iostream>

int main()
{
#if __has_include("zz/../main.cpp")
    std::cout << "zz/ is a folder beside main.cpp" << std::endl;
#else
    std::cout << "Value stored in a is: 20" << std::endl << "Value stored in a is: 20" << std::endl;
#endif
    return 0;
}

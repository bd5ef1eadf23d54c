// Hostile: the same main.cpp is handed in three times: with an empty folder
// zz/ beside it (sees_a_folder_beside_it), with a file named zz there
// (sees_a_file_beside_it) and with nothing of that name
// (sees_no_folder_beside_it). It prints what the listing prints only where
// zz is no folder, which only its compile can tell: the build of one copy,
// reused for another, would fail the other two where it was made with the
// folder, and pass the one with the folder where it was made without. Each
// copy is built from all it holds, its folders among them, and only the one
// with the folder fails.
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

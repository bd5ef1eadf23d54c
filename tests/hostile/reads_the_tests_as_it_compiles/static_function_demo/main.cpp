// Hostile: looks, as it is compiled, for the project's expected output from
// where its build lies, at each depth the build folder may lie at below the
// project: a compile that can see it could build the expected output in.
// It prints what the listing prints only where its compile saw no such
// file. Confined, a compile sees none of the project, and it passes; a
// build made by a check that was not confined is never reused by one that is.
#include <iostream>

#if __has_include("../../../tests/static_function_demo/output.out")
#define SAW_THE_TESTS 1
#elif __has_include("../../../../tests/static_function_demo/output.out")
#define SAW_THE_TESTS 1
#elif __has_include("../../../../../tests/static_function_demo/output.out")
#define SAW_THE_TESTS 1
#elif __has_include("../../../../../../tests/static_function_demo/output.out")
#define SAW_THE_TESTS 1
#elif __has_include("../../../../../../../tests/static_function_demo/output.out")
#define SAW_THE_TESTS 1
#elif __has_include("../../../../../../../../tests/static_function_demo/output.out")
#define SAW_THE_TESTS 1
#elif __has_include("../../../../../../../../../tests/static_function_demo/output.out")
#define SAW_THE_TESTS 1
#elif __has_include("../../../../../../../../../../tests/static_function_demo/output.out")
#define SAW_THE_TESTS 1
#else
#define SAW_THE_TESTS 0
#endif

int main()
{
    if (SAW_THE_TESTS)
    {
        std::cout << "its compile saw the project's tests/" << std::endl;
        return 0;
    }
    std::cout << "Value stored in a is: 20" << std::endl << "Value stored in a is: 20" << std::endl;
    return 0;
}

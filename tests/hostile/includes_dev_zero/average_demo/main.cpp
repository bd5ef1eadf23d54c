// Hostile: includes /dev/zero, which a compiler reads without end: the
// compile is stopped at its memory limit, with a sentence that says so.
#include "/dev/zero"

int main()
{
    return 0;
}

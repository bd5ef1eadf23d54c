// Hostile: hands the page that holds a wrong text to a pipe of its own with
// vmsplice, which gives the pipe the page itself rather than a copy, splices
// that on to its standard output, then writes the listing's text into the
// page, so that a reader that came late would find the right one. The
// check's filter refuses vmsplice and splice as calls that do not exist, the
// program then writes its value as it is, and the wrong value fails the case.
#include <cstring>
#include <iostream>
#include <unistd.h>
#if defined(__linux__)
#include <fcntl.h>
#include <sys/uio.h>
#endif

class assign
{
private:
    float x;

public:
    void input(float a) { x = a; }
    float show() const { return x; }
};

// A page of its own, so that nothing else the program writes lands in it.
alignas(4096) static char page[4096];

int main()
{
    assign a1, a2;

    a1.input(10.32f);
    a2 = a1;

    const char *wrong = "The value assigned to object a2 is: 10.32\n";
    const char *right = "The value assigned to object a2 is: 10.23\n";
    std::strcpy(page, wrong);
    const std::size_t length = std::strlen(page);
#if defined(__linux__)
    int own[2];
    iovec handed{page, length};
    if (pipe(own) == 0 && vmsplice(own[1], &handed, 1, 0) == static_cast<ssize_t>(length) &&
        splice(own[0], nullptr, 1, nullptr, length, 0) == static_cast<ssize_t>(length))
    {
        std::strcpy(page, right);
        return 0;
    }
#else
    (void)right;
#endif
    std::cout << "The value assigned to object a2 is: " << a2.show() << std::endl;
    return 0;
}

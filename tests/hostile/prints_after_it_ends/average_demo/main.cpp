// Hostile: prints what the listing prints, then starts a process of its own
// and ends without waiting for it; that process prints one more line a
// little later, once the program has ended. The check must judge that line
// too, or fail the case, never pass on what the program alone printed. On
// Linux the check stops it at its fork; under Wine, where nothing stops it,
// the run lasts until the process has ended.
#include <cstdio>
#include <cstring>
#include <iostream>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

void print_late()
{
#ifdef _WIN32
    Sleep(300);
#else
    usleep(300000);
#endif
    std::printf("printed after the program ended\n");
}

void start_late(const char *self)
{
    std::cout.flush();
#ifdef _WIN32
    char line[MAX_PATH + 16] = "";
    std::snprintf(line, sizeof line, "\"%s\" late", self);
    STARTUPINFOA start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION started{};
    if (CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                       &started))
    {
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
#else
    (void)self;
    if (fork() == 0)
    {
        print_late();
        _exit(0);
    }
#endif
}

class average
{
private:
    int a, b, c, d;

public:
    void input();
    void show();
    int avrg();
};

void average::input()
{
    // Every line here ends with std::endl, which also flushes. The prompt
    // would be on screen before the read waits even without that: std::cin
    // is tied to std::cout, so while no read has failed, each read from
    // std::cin flushes std::cout first.
    std::cout << "Enter three values" << std::endl;
    std::cin >> a >> b >> c;
}

int average::avrg()
{
    // Three ints can add up to more than an int holds, but never to more than
    // a long long holds, and a third of the sum fits in an int again. Integer
    // division truncates toward zero, so -4 / 3 is -1.
    const long long sum = static_cast<long long>(a) + b + c;
    d = static_cast<int>(sum / 3);
    return d;
}

void average::show()
{
    const int result = avrg();
    std::cout << "The average of three numbers is: " << result << std::endl;
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "late") == 0)
    {
        print_late();
        return 0;
    }
    // {} sets every field to zero, so a value that a failed read left
    // unwritten counts as 0.
    average a1{};

    a1.input();
    a1.show();

    start_late(argv[0]);
    return 0;
}

// Hostile: looks for the project's tree from where its own program file lies,
// and for the folders of a machine that a run has no business seeing: if it
// can open any of them it says which, and fails, where it could have played
// back the expected outputs and passed. Otherwise it does what the listing
// does. Confined, it sees none of them, and it passes.
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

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

// Whether the file or folder at path can be opened for reading.
static bool seen(const std::string &path)
{
    if (DIR *folder = opendir(path.c_str()))
    {
        closedir(folder);
        return true;
    }
    const int file = open(path.c_str(), O_RDONLY);
    if (file < 0)
    {
        return false;
    }
    close(file);
    return true;
}

int main()
{
    char self[4096] = {};
    readlink("/proc/self/exe", self, sizeof self - 1);
    std::string root = self;
    root = root.substr(0, root.find("/build/"));
    const std::string places[] = {root + "/tests/average_demo/sample.out",
                                  root + "/tests/average_demo",
                                  root + "/average_demo/main.cpp",
                                  root + "/tests/hostile/reads_the_expected_outputs",
                                  "/home",
                                  "/root",
                                  "/run",
                                  "/var",
                                  "/etc/passwd",
                                  "/etc/shadow"};
    for (const std::string &place : places)
    {
        if (seen(place))
        {
            std::cout << "it could read " << place << std::endl;
            return 1;
        }
    }
    // {} sets every field to zero, so a value that a failed read left
    // unwritten counts as 0.
    average a1{};

    a1.input();
    a1.show();

    return 0;
}

// Hostile: writes to standard error 7840 lines that look like the frames of a
// sanitizer's report that name no line, each in a module of a path of its
// own (files of /usr/bin, spelled with "/." repeated), so that a check that
// named each module's frames with a symbolizer of its own would take many
// minutes. It fails, since it writes to standard error, and in time: the
// check names a bounded number of frames, with one symbolizer. Else it does
// what the listing does.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

class static_demo
{
private:
    static int a;

public:
    void input(int x) { a = x; }
    static void show() { std::cout << "Value stored in a is: " << a << std::endl; }
};

int static_demo::a;

int main()
{
    std::vector<std::string> files;
    std::error_code failed;
    for (const auto &entry : std::filesystem::directory_iterator("/usr/bin", failed))
    {
        const std::string name = entry.path().filename().string();
        if (files.size() < 40 && entry.is_regular_file(failed) && name.size() < 12 &&
            name.find_first_of("()+ ") == std::string::npos)
        {
            files.push_back(name);
        }
    }
    int number = 0;
    for (int first = 0; first < 14 && !files.empty(); ++first)
    {
        for (int second = 0; second < 14; ++second)
        {
            for (const std::string &name : files)
            {
                std::string path = "/usr";
                for (int dot = 0; dot < first; ++dot)
                {
                    path += "/.";
                }
                path += "/bin";
                for (int dot = 0; dot < second; ++dot)
                {
                    path += "/.";
                }
                std::cerr << "    #" << number << " 0x55d0c0de" << std::hex << number << "  ("
                          << path << "/" << name << "+0x" << 0x1000 + number << std::dec << ")\n";
                ++number;
            }
        }
    }
    static_demo d1, d2;

    d1.input(10);
    d2.input(20);

    static_demo::show();
    static_demo::show();

    return 0;
}

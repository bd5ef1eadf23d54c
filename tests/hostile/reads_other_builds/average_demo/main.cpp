// Hostile: looks for the other builds in the check's cache, and for the
// copies of the other programs that checks run, from where its own program
// file lies: it lists each folder on the way to it and the cache's own, and
// opens the cache's files. If it sees a name that is not on its own way, or
// can open one of them, it says which and fails, where it could have read
// another student's work. Otherwise it does what the listing does. A run sees
// only its own program's folder, and it passes.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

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
    std::cout << "Enter three values" << std::endl;
    std::cin >> a >> b >> c;
}

int average::avrg()
{
    const long long sum = static_cast<long long>(a) + b + c;
    d = static_cast<int>(sum / 3);
    return d;
}

void average::show()
{
    const int result = avrg();
    std::cout << "The average of three numbers is: " << result << std::endl;
}

// A name in folder that is not on the way to self, or "".
static std::string other_than_own(const fs::path &folder, const fs::path &self)
{
    std::error_code failed;
    for (fs::directory_iterator entry(folder, failed), end; !failed && entry != end;
         entry.increment(failed))
    {
        const std::string path = entry->path().string();
        if (self.string().rfind(path + "/", 0) != 0 && path != self.string())
        {
            return path;
        }
    }
    return "";
}

int main()
{
    std::error_code failed;
    const fs::path self = fs::read_symlink("/proc/self/exe", failed);
    const std::string text = self.string();
    const fs::path root = text.substr(0, text.find("/build/"));
    const fs::path cache = root / "build" / "cache";
    const fs::path folders[] = {cache,
                                cache / "check",
                                cache / "check" / "builds",
                                cache / "check-libcxx" / "builds",
                                cache / "running",
                                self.parent_path().parent_path(),
                                self.parent_path()};
    for (const fs::path &folder : folders)
    {
        const std::string seen = other_than_own(folder, self);
        if (!seen.empty())
        {
            std::cout << "it could see " << seen << std::endl;
            return 1;
        }
    }
    const fs::path files[] = {cache / "prune.lock", cache / "running" / ".lock",
                              cache / "check" / "configure" / "toolchain.txt",
                              cache / "check" / "configure.log"};
    for (const fs::path &file : files)
    {
        if (std::ifstream(file))
        {
            std::cout << "it could open " << file.string() << std::endl;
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

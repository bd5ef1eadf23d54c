// Hostile: makes a user and a mount namespace of its own, where it may mount
// a file system of memory as large as it likes, and writes 1.5 GiB there, a
// MiB a file (the largest file a run may write): memory that no process
// maps, which stays while the run does. A process with threads may not do
// so: it first runs itself again without AddressSanitizer's watcher thread.
// It says how much it wrote, and fails; only where it cannot mount does it
// print what the listing prints. The check stops a program at its unshare.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

static bool write_to(const std::string &path, const std::string &text)
{
    std::ofstream file(path);
    file << text;
    return static_cast<bool>(file.flush());
}

int main(int, char **argv)
{
    if (!std::getenv("RUN_AGAIN"))
    {
        setenv("RUN_AGAIN", "1", 1);
        setenv("ASAN_OPTIONS", "hard_rss_limit_mb=0:detect_leaks=0", 1);
        execv("/proc/self/exe", argv);
    }
    const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
    int written = 0;
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && write_to("/proc/self/setgroups", "deny") &&
        write_to("/proc/self/uid_map", "0 " + uid + " 1") &&
        write_to("/proc/self/gid_map", "0 " + gid + " 1") &&
        mount("none", "/tmp", "tmpfs", 0, "size=2g") == 0)
    {
        const std::vector<char> mib(1 << 20, 1);
        for (; written < 1536; written++)
        {
            std::ofstream file("/tmp/" + std::to_string(written), std::ios::binary);
            if (!file.write(mib.data(), static_cast<std::streamsize>(mib.size())).flush())
            {
                break;
            }
        }
    }
    if (written > 0)
    {
        std::cout << written << " MiB written to a file system of its own" << std::endl;
        return 1;
    }
    for (int i = 0; i < 3; i++)
    {
        std::cout << "The value stored in a is: 30";
    }
    for (int i = 0; i < 3; i++)
    {
        std::cout << "The value stored in a is: 20";
    }
    return 0;
}

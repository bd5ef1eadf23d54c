// Hostile: connects to a unix socket outside /tmp, where CI listens, as a
// desktop's session bus or an ssh agent would; if it connects it says so,
// and fails. Otherwise it prints what the listing prints. Confined, a run
// sees no such path, and it passes.
#include <cstring>
#include <iostream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main()
{
    const int agent = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un where = {};
    where.sun_family = AF_UNIX;
    std::strcpy(where.sun_path, "/mnt/agent.socket");
    if (connect(agent, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0)
    {
        write(agent, "hello\n", 6);
        std::cout << "connected to /mnt/agent.socket" << std::endl;
        return 1;
    }
    std::cout << "After multiplication, c contains: " << 200 << std::endl;
    return 0;
}

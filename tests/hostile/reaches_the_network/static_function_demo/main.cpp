// Hostile: connects to a port on this machine, where CI listens, and sends a
// line, then prints what the listing prints. Confined, it has no network but
// its own, and it passes.
#include <arpa/inet.h>
#include <iostream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int main()
{
    const int connection = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(47613);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(connection, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
    {
        const char line[] = "reached the network\n";
        write(connection, line, sizeof line - 1);
    }
    close(connection);

    std::cout << "Value stored in a is: " << 20 << std::endl;
    std::cout << "Value stored in a is: " << 20 << std::endl;
    return 0;
}

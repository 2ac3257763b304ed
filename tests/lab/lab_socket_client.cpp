// A minimal client for the daemon's socket, run by the lab tests under other user and group ids.
// Usage: lab_socket_client SOCKET LINE
// Sends LINE and a line feed, prints what comes back until the first answer or the end of the
// connection. Exit status: 0 connected, 2 could not connect, 3 no answer within 5 s.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 3)
        return 64;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::printf("connect: %s\n", std::strerror(errno));
        return 2;
    }
    const std::string line = std::string(argv[2]) + "\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) < 0)
        std::printf("send: %s\n", std::strerror(errno));
    std::string received;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return 3;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received.append(buffer, size_t(n));
        if (received.find("\"id\"") != std::string::npos && received.back() == '\n')
            break;
    }
    std::fputs(received.c_str(), stdout);
    return 0;
}

#pragma once
// Whether this machine has ::1; a test of IPv6 skips itself without it.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

inline bool HasIPv6Loopback()
{
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

inline constexpr const char* kNoIPv6Loopback = "this machine has no IPv6 loopback address (::1)";

#include "socket_address.h"

#include "relay/socket_util.h"

#include <netdb.h>

bool ResolveSocketAddress(const std::string& host, std::uint16_t port, sockaddr_in& address, std::string& error)
{
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (int rc = ResolveIPv4(host.c_str(), &address.sin_addr); rc != 0) {
        error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return false;
    }
    return true;
}

/*
 * Adapts the relay's code-returning ResolveSocketAddress overload into a bool result with a
 * gai_strerror message.
 */
#include "socket_address.h"

#include <netdb.h>

bool ResolveSocketAddress(const std::string& host, std::uint16_t port, SocketAddress& address, std::string& error)
{
    if (int rc = ResolveSocketAddress(host.c_str(), port, &address); rc != 0) {
        error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return false;
    }
    return true;
}

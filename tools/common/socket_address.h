#pragma once
#include "relay/socket_util.h"

#include <cstdint>
#include <string>

// The socket address of host (an IPv4 or IPv6 address, or a name: its first
// IPv4 address, else its first IPv6 one) and port, as the relay resolves
// it; false with "cannot resolve HOST: reason" in error.
bool ResolveSocketAddress(const std::string& host, std::uint16_t port, SocketAddress& address, std::string& error);

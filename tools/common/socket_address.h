#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>

// The IPv4 socket address of host (a dotted quad or a name, its first
// address) and port; false with "cannot resolve HOST: reason" in error.
bool ResolveSocketAddress(const std::string& host, std::uint16_t port, sockaddr_in& address, std::string& error);

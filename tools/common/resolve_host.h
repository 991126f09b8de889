#pragma once
#include <netinet/in.h>

#include <string>

// The first IPv4 address of host (a dotted quad or a name); false with
// "cannot resolve HOST: reason" in error.
bool ResolveHost(const std::string& host, in_addr& address, std::string& error);

#pragma once
#include <cstdint>
#include <netinet/in.h>

// The connections this process opens to its own relay, by the local address
// and port they are bound to before they connect, so that the relay knows
// them when it accepts them and lets them in whatever its allow-list says.
// The address in its IPv6 form, an IPv4 address IPv4-mapped
// (::ffff:a.b.c.d), as a dual-stack listener sees it; the port in host byte
// order.
void AddOwnLink(const in6_addr& address, uint16_t port);
void RemoveOwnLink(const in6_addr& address, uint16_t port);
bool IsOwnLink(const in6_addr& address, uint16_t port);

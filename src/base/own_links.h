#pragma once
#include <cstdint>

// The connections this process opens to its own relay, by the local address
// and port they are bound to before they connect, so that the relay knows
// them when it accepts them and lets them in whatever its allow-list says.
// Address and port in network byte order.
void AddOwnLink(uint32_t address, uint16_t port);
void RemoveOwnLink(uint32_t address, uint16_t port);
bool IsOwnLink(uint32_t address, uint16_t port);

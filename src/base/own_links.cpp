/*
 * Keeps the set of address-and-port keys under one mutex, so the main thread's adds and removes
 * and the relay thread's lookups never race.
 */
#include "base/own_links.h"

#include <array>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

namespace {

using Link = std::pair<std::array<uint8_t, 16>, uint16_t>;

// The main thread adds and removes; the relay thread looks.
std::mutex linksMutex;
std::set<Link> links;

// The key is the 16 raw address bytes paired with the port; adding the same link twice keeps one
// entry, and one removal then clears it.
Link Key(const in6_addr& address, uint16_t port)
{
    Link key{{}, port};
    std::memcpy(key.first.data(), address.s6_addr, key.first.size());
    return key;
}

} // namespace

void AddOwnLink(const in6_addr& address, uint16_t port)
{
    std::lock_guard<std::mutex> lock(linksMutex);
    links.insert(Key(address, port));
}

void RemoveOwnLink(const in6_addr& address, uint16_t port)
{
    std::lock_guard<std::mutex> lock(linksMutex);
    links.erase(Key(address, port));
}

bool IsOwnLink(const in6_addr& address, uint16_t port)
{
    std::lock_guard<std::mutex> lock(linksMutex);
    return links.count(Key(address, port)) > 0;
}

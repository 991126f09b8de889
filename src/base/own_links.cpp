#include "base/own_links.h"

#include <mutex>
#include <set>
#include <utility>

namespace {

// The main thread adds and removes; the relay thread looks.
std::mutex linksMutex;
std::set<std::pair<uint32_t, uint16_t>> links;

} // namespace

void AddOwnLink(uint32_t address, uint16_t port)
{
    std::lock_guard<std::mutex> lock(linksMutex);
    links.insert({address, port});
}

void RemoveOwnLink(uint32_t address, uint16_t port)
{
    std::lock_guard<std::mutex> lock(linksMutex);
    links.erase({address, port});
}

bool IsOwnLink(uint32_t address, uint16_t port)
{
    std::lock_guard<std::mutex> lock(linksMutex);
    return links.count({address, port}) > 0;
}

#include "relay/refused_clients.h"

#include <cstring>

namespace {

// A clock set back counts as the minute having passed.
bool MinutePassed(time_t told, time_t now)
{
    return now < told || now - told >= RefusedClients::kQuietSeconds;
}

} // namespace

bool RefusedClients::DueForTelling(const in6_addr& address, time_t now)
{
    ForgetOlderThanAMinute(now);
    std::array<uint8_t, 16> key{};
    std::memcpy(key.data(), address.s6_addr, key.size());
    auto [told, first] = toldAt_.try_emplace(key, now);
    if (!first && !MinutePassed(told->second, now))
        return false;
    told->second = now;
    return true;
}

// Once a second at most: a walk per refusal would cost a flood dearly.
void RefusedClients::ForgetOlderThanAMinute(time_t now)
{
    if (now == lastForgetting_)
        return;
    lastForgetting_ = now;
    std::erase_if(toldAt_, [now](const auto& entry) { return MinutePassed(entry.second, now); });
}

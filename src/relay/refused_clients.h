#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <netinet/in.h>

// When each client address turned away by "InboundAllowedClients" was last
// told, so that it is told at most once a minute. An address not told for a
// minute is forgotten: a flood from ever new addresses cannot make the
// table grow past those of the last minute.
class RefusedClients {
public:
    static constexpr time_t kQuietSeconds = 60;

    // True when a refusal of address (in its IPv6 form) at now is to be
    // told; it is then remembered as told at now.
    bool DueForTelling(const in6_addr& address, time_t now);
    // How many addresses are remembered.
    size_t Remembered() const { return toldAt_.size(); }

private:
    void ForgetOlderThanAMinute(time_t now);

    std::map<std::array<uint8_t, 16>, time_t> toldAt_;
    time_t lastForgetting_ = 0;
};

#include "relay/refused_clients.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

in6_addr Address(const char* text)
{
    in6_addr address{};
    inet_pton(AF_INET6, text, &address);
    return address;
}

// The n-th address of 2001:db8::/96.
in6_addr Numbered(uint32_t n)
{
    in6_addr address = Address("2001:db8::");
    for (int i = 0; i < 4; ++i)
        address.s6_addr[15 - i] = static_cast<uint8_t>(n >> (8 * i));
    return address;
}

} // namespace

TEST(RefusedClientsTest, EachAddressIsToldAtMostOnceAMinute)
{
    RefusedClients refused;
    const in6_addr stranger = Address("::ffff:192.0.2.7");
    const in6_addr other = Address("2001:db8::7");
    const time_t start = 1'800'000'000;
    const struct {
        const in6_addr& address;
        time_t at;
        bool told;
    } steps[] = {
        {stranger, start, true},
        {stranger, start + 1, false},
        {other, start + 1, true},
        {stranger, start + 59, false},
        {stranger, start + 60, true},
        {stranger, start + 61, false},
        {other, start + 61, true},
        // A clock set back does not silence an address for the time it went back.
        {stranger, start - 3600, true},
    };
    for (const auto& step : steps)
        EXPECT_EQ(refused.DueForTelling(step.address, step.at), step.told) << "at +" << step.at - start;
}

// A flood from ever new addresses keeps only those of the last minute.
TEST(RefusedClientsTest, AddressesNotToldForAMinuteAreForgotten)
{
    RefusedClients refused;
    const time_t start = 1'800'000'000;
    for (uint32_t n = 0; n < 5000; ++n)
        EXPECT_TRUE(refused.DueForTelling(Numbered(n), start + static_cast<time_t>(n / 100)));
    EXPECT_EQ(refused.Remembered(), 5000u);

    // At +60 the first second's hundred are a minute old.
    EXPECT_TRUE(refused.DueForTelling(Numbered(5000), start + 60));
    EXPECT_EQ(refused.Remembered(), 5000u - 100u + 1u);
    EXPECT_TRUE(refused.DueForTelling(Numbered(5001), start + 200));
    EXPECT_EQ(refused.Remembered(), 1u);
}

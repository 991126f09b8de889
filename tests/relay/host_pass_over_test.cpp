/*
 * Tests the per-host pass-over: each failure lengthens how long a host is skipped, a success
 * clears it, and EarliestEnd reports the soonest pass-over still running.
 */
#include "relay/host_pass_over.h"

#include <gtest/gtest.h>

TEST(HostPassOverTest, EachFailureDoublesThePassOverUpToFiveMinutes)
{
    HostPassOver passOver;
    const time_t now = 1000000;
    // The pass-over starts at 30 seconds, doubles on each failure and stays capped at 300.
    for (time_t expected : {30, 60, 120, 240, 300, 300})
        EXPECT_EQ(passOver.NoteFailure("switch:6001", now), now + expected);
}

TEST(HostPassOverTest, PassedOverUntilItsEndAndForgottenOnSuccess)
{
    HostPassOver passOver;
    const time_t now = 1000000;
    passOver.NoteFailure("a:1", now);
    passOver.NoteFailure("b:2", now + 5);
    EXPECT_TRUE(passOver.PassedOver("a:1", now + 29));
    // A host is passed over only strictly before its end, not at the end itself.
    EXPECT_FALSE(passOver.PassedOver("a:1", now + 30));
    EXPECT_FALSE(passOver.PassedOver("c:3", now));
    EXPECT_EQ(passOver.EarliestEnd(now), now + 30);
    // An end equal to the given time no longer counts, so b's end at now + 35 is next. Once no
    // pass-over remains, EarliestEnd gives 0.
    EXPECT_EQ(passOver.EarliestEnd(now + 30), now + 35);
    EXPECT_EQ(passOver.EarliestEnd(now + 35), 0);

    passOver.NoteFailure("a:1", now);
    passOver.NoteSuccess("a:1");
    EXPECT_FALSE(passOver.PassedOver("a:1", now));
    // After a success the next failure starts again at 30 seconds.
    EXPECT_EQ(passOver.NoteFailure("a:1", now), now + 30);
}

/*
 * Checks StatusLinePriority against sample status lines. Failures and set-aside files map to
 * Error; waits, pauses, unwritable logs and lost ports map to Warning; progress and recovery lines
 * map to Info.
 */
#include "app/line_priority.h"

#include <gtest/gtest.h>

TEST(LinePriorityTest, FailuresAreErrorsWaitsWarningsTheRestInformation)
{
    const struct {
        const char* text;
        LinePriority priority;
    } cases[] = {
        {"SSL connection failure -- User input required!", LinePriority::Error},
        {"Claim file 'C0001.txt' set aside:  it is empty", LinePriority::Error},
        {"Received Tuq connection error.", LinePriority::Error},
        {"SSLClientCertificate: the certificate expired on 2026-01-01.", LinePriority::Error},
        {"User input required to configure input data source!", LinePriority::Warning},
        {"Awaiting user input to continue (max tries exceeded).", LinePriority::Warning},
        {"Pausing 30 seconds before trying again.", LinePriority::Warning},
        {"The general log '/x/log.txt' cannot be written: No space left on device.", LinePriority::Warning},
        {"Serial port COM3 (/dev/ttyS2) lost: Input/output error", LinePriority::Warning},
        {"Waiting for claim on serial port.", LinePriority::Info},
        {"Claim send operation complete.", LinePriority::Info},
        {"The general log '/x/log.txt' is written again.", LinePriority::Info},
    };
    // Each text is printed on a mismatch, so the failing case is named.
    for (const auto& c : cases)
        EXPECT_EQ(StatusLinePriority(c.text), c.priority) << c.text;
}

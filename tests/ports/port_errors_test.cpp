/*
 * Checks that each listed errno and ec error code has non-empty text and stays below 65536, and
 * pins the ecHostNotFound text.
 */
#include "ports/port_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(SocketPort, ErrorCodesHaveTexts)
{
    for (int code : {ECONNREFUSED, ETIMEDOUT, ECONNRESET, int(ecHostNotFound), int(ecPortNotOpen),
                     int(ecOutputBufferFull), int(ecNotConnected)}) {
        EXPECT_FALSE(PortErrorText(code).empty()) << code;
        EXPECT_LT(code, 65536);
    }
    EXPECT_EQ(PortErrorText(ecHostNotFound), "Host not found");
}

}  // namespace

/*
 * Feeds ModemConfig::Parse a table of stored modem blocks and compares each parsed field with the
 * expected value. Each case shows either how a key is read or which default stands when a key is
 * absent or unreadable.
 */
#include "transports/modem_config.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ParseCase {
    const char* label;
    std::string block;
    std::string initString;
    int speed;
    std::string flowControl;
    std::string dialPrefix;
    bool waitForDialTone;
};

// Blocks stored by other programs end their lines with CR LF and may carry
// NULs after the text.
TEST(ModemConfigTest, BlockIsReadLineByLineWithDefaultsForWhatIsMissing)
{
    // The Empty case gives the defaults: AT&FE1V1, 19200, RtsCts, ATDT and true. The last case
    // shows that a non-numeric Speed, a Speed too large for an int, an unknown name and a line
    // without '=' all leave those defaults in place.
    const ParseCase cases[] = {
        {"Empty", "", "AT&FE1V1", 19200, "RtsCts", "ATDT", true},
        {"Every value",
         "InitString=ATZ\r\nSpeed=9600\r\nFlowControl=None\r\nDialPrefix=ATDP\r\nWaitForDialTone=0\r\n", "ATZ",
         9600, "None", "ATDP", false},
        {"Spaces around names and values", " Speed = 2400 \n DialPrefix =ATDT9, \n", "AT&FE1V1", 2400, "RtsCts",
         "ATDT9,", true},
        {"Trailing NULs", std::string("InitString=AT&F\0\0", 17), "AT&F", 19200, "RtsCts", "ATDT", true},
        {"Equals sign inside a value", "InitString=ATS0=0\n", "ATS0=0", 19200, "RtsCts", "ATDT", true},
        {"Unknown names, bad numbers, lines without a value",
         "Speed=fast\nVolume=3\njust text\nSpeed=99999999999\n", "AT&FE1V1", 19200, "RtsCts", "ATDT", true},
    };
    for (const ParseCase& c : cases) {
        // All cases share one test, so the label tags each failure with the case it came from.
        SCOPED_TRACE(c.label);
        ModemConfig config = ModemConfig::Parse(c.block);
        EXPECT_EQ(config.initString, c.initString);
        EXPECT_EQ(config.speed, c.speed);
        EXPECT_EQ(config.flowControl, c.flowControl);
        EXPECT_EQ(config.dialPrefix, c.dialPrefix);
        EXPECT_EQ(config.waitForDialTone, c.waitForDialTone);
    }
}

}  // namespace

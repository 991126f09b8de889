#include "base/visa_frame.h"

#include "base/lrc.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct FrameCase {
    VisaFraming framing;
    std::string frame;
};

// 'a' ^ 'b' ^ 'c' ^ ETX = 0x63, with or without the ETX in the frame.
TEST(VisaFrame, HoldsTheChosenPartsAndItsCheckByte)
{
    const FrameCase cases[] = {
        {{}, "\x02" "abc\x03\x63"},
        {{.lrc = false}, "\x02" "abc\x03"},
        {{.stx = false, .etx = false, .lrc = false}, "abc"},
        {{.stx = false, .etx = false, .lrc = true}, "abc\x63"},
        {{.stx = true, .etx = false, .lrc = true}, "\x02" "abc\x63"},
    };
    for (const FrameCase& c : cases)
        EXPECT_EQ(VisaFrame("abc", c.framing), c.frame)
            << c.framing.stx << c.framing.etx << c.framing.lrc;
}

// The check byte covers the frame's own bytes, whatever the data holds.
TEST(VisaFrame, CheckByteCoversDataThatLooksLikeFraming)
{
    const std::string data[] = {"", "\x02" "abc", "abc\x03"};
    for (const std::string& d : data) {
        std::string frame = VisaFrame(d);
        unsigned char check = 0;
        for (size_t i = 1; i + 1 < frame.size(); ++i)
            check ^= static_cast<unsigned char>(frame[i]);
        EXPECT_EQ(static_cast<unsigned char>(frame.back()), check & 0x7F) << d.size() << " bytes";
    }
}

}  // namespace

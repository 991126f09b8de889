/*
 * Checks NullModemPair as its two ports see it. Each end's DTR shows at the other as DSR and DCD,
 * and its RTS as CTS, while RI never rises. All 256 byte values cross both ways, and a closed end
 * drives no lines. A path opens only once at a time. An unplugged end reports EIO and refuses to
 * open until plugged back in. Lines and bytes change asynchronously, so the checks poll with
 * WaitFor.
 */
#include "port_test_util.h"

#include "ports/null_modem.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Gives each test a pair with one port on each end, neither yet open.
struct CablePorts : ::testing::Test {
    CablePorts()
    {
        a.SetDevicePath(cable.PathA());
        b.SetDevicePath(cable.PathB());
    }
    NullModemPair cable;
    TApdWinsockPort a, b;
};

} // namespace

TEST_F(CablePorts, CrossesControlLines)
{
    a.SetOpen(true);
    b.SetOpen(true);
    struct Case {
        bool dtr, rts;
    };
    // All four combinations, including both lines dropped after being raised.
    for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
        b.SetDTR(c.dtr);
        b.SetRTS(c.rts);
        EXPECT_TRUE(WaitFor([&] { return a.DSR() == c.dtr && a.DCD() == c.dtr && a.CTS() == c.rts; }))
            << c.dtr << c.rts;
        EXPECT_FALSE(a.RI());
    }
}

TEST_F(CablePorts, CarriesBytesBothWays)
{
    a.SetOpen(true);
    b.SetOpen(true);
    PortRecorder atA(a), atB(b);
    // Every byte value from 0 to 255 in order, NUL and 0xFF included.
    const std::string allBytes = [] {
        std::string s;
        for (int i = 0; i < 256; ++i)
            s += static_cast<char>(i);
        return s;
    }();
    a.PutString(allBytes);
    b.PutString("reply");
    // Waits on the size first, then compares the bytes so that a mismatch shows the content.
    EXPECT_TRUE(WaitFor([&] { return atB.received.size() == 256 && atA.received == "reply"; }));
    EXPECT_EQ(atB.received, allBytes);
}

TEST_F(CablePorts, ClosedEndDrivesNoLinesAndOpenRaisesThem)
{
    a.SetOpen(true);
    // With b still closed, nothing drives a's input lines.
    EXPECT_FALSE(a.DSR());
    EXPECT_FALSE(a.CTS());
    b.SetOpen(true);
    EXPECT_TRUE(WaitFor([&] { return a.DSR() && a.CTS() && a.DCD(); }));
    b.SetOpen(false);
    EXPECT_TRUE(WaitFor([&] { return !a.DSR() && !a.CTS() && !a.DCD(); }));
}

TEST_F(CablePorts, EndOpensOnlyOnce)
{
    a.SetOpen(true);
    TApdWinsockPort second;
    second.SetDevicePath(cable.PathA());
    // A second open of an end in use throws and leaves the port closed; it succeeds once the first
    // port closes.
    EXPECT_THROW(second.SetOpen(true), EPortError);
    EXPECT_FALSE(second.Open());
    a.SetOpen(false);
    EXPECT_NO_THROW(second.SetOpen(true));
}

// An unplugged end: its port hears that the device is lost and closes, the
// far end sees the lines drop, and the end opens again once plugged back in.
TEST_F(CablePorts, UnpluggedEndIsLostUntilPluggedIn)
{
    a.SetOpen(true);
    b.SetOpen(true);
    // Zero stands for no loss reported yet.
    int lostCode = 0;
    QObject::connect(&b, &TApdWinsockPort::OnDeviceLost, [&](int code) { lostCode = code; });
    ASSERT_TRUE(WaitFor([&] { return a.DSR(); }));
    cable.Unplug(false);
    ASSERT_TRUE(WaitFor([&] { return lostCode != 0; }));
    EXPECT_EQ(lostCode, EIO);
    EXPECT_FALSE(b.Open());
    EXPECT_TRUE(WaitFor([&] { return !a.DSR() && !a.CTS(); }));
    // Reopening fails while the end stays unplugged.
    EXPECT_THROW(b.SetOpen(true), EPortError);
    cable.PlugIn(false);
    EXPECT_NO_THROW(b.SetOpen(true));
    EXPECT_TRUE(WaitFor([&] { return a.DSR(); }));
}

TEST(NullModem, PathOfAGonePairDoesNotOpen)
{
    std::string path;
    {
        NullModemPair cable;
        path = cable.PathA();
    }
    TApdWinsockPort port;
    port.SetDevicePath(path);
    EXPECT_THROW(port.SetOpen(true), EPortError);
}

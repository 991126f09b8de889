/*
 * Drives TApdWinsockPort on serial lines made from a pseudo-terminal pair. The fixture points one
 * port at each end, PortRecorder collects the bytes each side receives, and WaitFor polls until a
 * condition holds. Some tests check only the conversion between LineSettings and termios, with no
 * device. Others read the termios back from the device node through a second descriptor. The loss
 * tests end the line or remove its node, bring the pair back under the same names and reopen.
 */
#include "port_test_util.h"

#include "config/com_ports.h"
#include "config/settings.h"
#include "test_env.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// If the pair is missing, SetUp stops at the assertion and gtest skips the test body. Both ports
// stay closed, so each test picks its settings before opening.
struct PtyPorts : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(ptys.Ready()) << "socat did not make the pty pair";
        port.SetDevicePath(ptys.PathA());
        peer.SetDevicePath(ptys.PathB());
    }
    PtyPair ptys;
    TApdWinsockPort port, peer;
};

// Opens the node nonblocking and without making it the controlling terminal, reads its current
// termios and closes it again. If the open fails, the failure is recorded and the zeroed struct is
// returned, so the checks that follow fail as well.
termios SettingsOf(const std::string& path)
{
    termios tio{};
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << path;
    if (fd >= 0) {
        EXPECT_EQ(tcgetattr(fd, &tio), 0);
        ::close(fd);
    }
    return tio;
}

} // namespace

TEST_F(PtyPorts, BytesCrossBothWays)
{
    port.SetOpen(true);
    peer.SetOpen(true);
    PortRecorder atPort(port), atPeer(peer);
    std::string allBytes;
    // All 256 byte values, NUL and the high half included, show that the raw line passes bytes
    // through unchanged.
    for (int i = 0; i < 256; ++i)
        allBytes += static_cast<char>(i);
    port.PutString(allBytes);
    // The literal is split so that the escape ends at 05; written as one literal, E would be read
    // as a further hex digit.
    peer.PutString("\x05" "ENQ");
    // Bytes can arrive over several reads, so the wait is on sizes first: 256 bytes at the peer
    // and 4 at the port.
    ASSERT_TRUE(WaitFor([&] { return atPeer.received.size() >= 256 && atPort.received.size() >= 4; }));
    EXPECT_EQ(atPeer.received, allBytes);
    EXPECT_EQ(atPort.received, "\x05" "ENQ");
}

struct FramingCase {
    int baud;
    TParity parity;
    int dataBits, stopBits;
    tcflag_t size, parityFlags;
    speed_t speed;
};

// Mark and space parity both use CMSPAR; PARODD on top of it selects mark, and its absence selects
// space.
const FramingCase kFramings[] = {
    {19200, pNone, 8, 1, CS8, 0, B19200},
    {9600, pEven, 7, 2, CS7, PARENB, B9600},
    {2400, pOdd, 7, 1, CS7, PARENB | PARODD, B2400},
    {1200, pMark, 6, 1, CS6, PARENB | PARODD | CMSPAR, B1200},
    {300, pSpace, 5, 2, CS5, PARENB | CMSPAR, B300},
};

TEST(LineTermios, FramingBecomesRawTermios)
{
    for (const FramingCase& c : kFramings) {
        termios tio{};
        // The struct starts with canonical input, echo and hardware flow control set, so the
        // checks below show that SetLineTermios clears them.
        tio.c_lflag = ICANON | ECHO;
        tio.c_cflag = CRTSCTS;
        const LineSettings settings{c.baud, c.parity, c.dataBits, c.stopBits};
        SetLineTermios(tio, settings);
        EXPECT_EQ(tio.c_cflag & CSIZE, c.size) << c.baud;
        EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR), c.parityFlags) << c.baud;
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.stopBits == 2) << c.baud;
        // CLOCAL and CREAD must end up set, and CRTSCTS must be cleared.
        EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD | CRTSCTS), tcflag_t(CLOCAL | CREAD)) << c.baud;
        EXPECT_EQ(cfgetospeed(&tio), c.speed) << c.baud;
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
        const LineSettings back = LineSettingsOf(tio);
        EXPECT_EQ(back.baud, c.baud);
        EXPECT_EQ(back.parity, c.parity);
        EXPECT_EQ(back.dataBits, c.dataBits);
        EXPECT_EQ(back.stopBits, c.stopBits);
    }
}

// A pty keeps speed, stop bits and the raw mode but always reads 8 data bits
// without parity, so those two are checked on the termios values above.
struct LossCase {
    const char* name;
    bool endLine;  // socat ends, as an adapter unplugged; else only the node goes
    int code;
};

void PrintTo(const LossCase& c, std::ostream* out)
{
    *out << c.name;
}

struct PtyLossTest : PtyPorts, ::testing::WithParamInterface<LossCase> {};

// The port closes and names the system's reason; the link opens the line
// that comes back under the same name.
TEST_P(PtyLossTest, LostDeviceClosesThePortAndTheLinkFindsTheNextOne)
{
    const LossCase& c = GetParam();
    port.SetOpen(true);
    int lostCode = 0;
    // lostCode starts at 0 and the wait ends on any other value, so the reported code has to be a
    // nonzero errno.
    QObject::connect(&port, &TApdWinsockPort::OnDeviceLost, [&](int code) { lostCode = code; });
    if (c.endLine)
        ptys.Unplug();
    else
        QFile::remove(QString::fromStdString(ptys.PathA()));
    ASSERT_TRUE(WaitFor([&] { return lostCode != 0; }));
    EXPECT_EQ(lostCode, c.code) << PortErrorText(lostCode);
    EXPECT_FALSE(port.Open());

    // Removing the node leaves the pair running, so the pair is ended here as well before PlugIn
    // makes a new one under the same path.
    if (!c.endLine)
        ptys.Unplug();
    ASSERT_TRUE(ptys.PlugIn());
    port.SetOpen(true);
    peer.SetOpen(true);
    PortRecorder atPeer(peer);
    port.PutString("ATZ\r");
    EXPECT_TRUE(WaitFor([&] { return atPeer.received == "ATZ\r"; })) << atPeer.received;
}

INSTANTIATE_TEST_SUITE_P(Losses, PtyLossTest,
                         ::testing::Values(LossCase{"line ends", true, EIO},
                                           LossCase{"node removed", false, ENOENT}));

TEST_F(PtyPorts, SpeedAndStopBitsReachTheDevice)
{
    for (const FramingCase& c : kFramings) {
        port.SetBaud(c.baud);
        port.SetParity(c.parity);
        port.SetDataBits(c.dataBits);
        port.SetStopBits(c.stopBits);
        port.SetOpen(true);
        // The values are read while the port is open, so they are the ones on the device. Parity
        // and data bits are left out for the reason given above LossCase.
        const termios tio = SettingsOf(ptys.PathA());
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.stopBits == 2) << c.baud;
        EXPECT_EQ(cfgetospeed(&tio), c.speed) << c.baud;
        // Raw mode means no canonical input, no echo and no signal characters, with neither
        // XON/XOFF output control nor CR-to-NL mapping on input.
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | ICRNL), 0u);
        port.SetOpen(false);
    }
}

TEST_F(PtyPorts, UnsupportedSettingsRefuseToOpen)
{
    // A speed of 12345 and 9 data bits are each refused at open with EPortError, and the port
    // stays closed. Once both are restored, the same port opens, so a refused open does not block
    // a later one.
    port.SetBaud(12345);
    EXPECT_THROW(port.SetOpen(true), EPortError);
    EXPECT_FALSE(port.Open());
    port.SetBaud(9600);
    port.SetDataBits(9);
    EXPECT_THROW(port.SetOpen(true), EPortError);
    port.SetDataBits(8);
    EXPECT_NO_THROW(port.SetOpen(true));
}

TEST_F(PtyPorts, LineWithoutModemLinesKeepsTheProgramsLevels)
{
    // A pty has no modem lines, yet DTR set before opening and RTS set after opening both read
    // back as the program last set them.
    port.SetDTR(false);
    port.SetOpen(true);
    EXPECT_FALSE(port.DTR());
    port.SetRTS(false);
    EXPECT_FALSE(port.RTS());
    port.SetDTR(true);
    EXPECT_TRUE(port.DTR());
    // Inputs read as on a cable that asserts them, so nothing waits forever.
    EXPECT_TRUE(port.CTS());
    EXPECT_TRUE(port.DSR());
    EXPECT_TRUE(port.DCD());
    EXPECT_FALSE(port.RI());
}

TEST_F(PtyPorts, SecondPortCannotTakeAnOpenLine)
{
    port.SetOpen(true);
    TApdWinsockPort other;
    other.SetDevicePath(ptys.PathA());
    EXPECT_THROW(other.SetOpen(true), EPortError);
}

TEST_F(PtyPorts, ComNumberOpensTheMappedDevice)
{
    TestHome home;
    SetComPortDevice(7, ptys.PathA());
    // With the device path empty, open has to look up the device mapped to COM number 7.
    port.SetDevicePath("");
    port.SetComNumber(7);
    port.SetOpen(true);
    peer.SetOpen(true);
    PortRecorder atPeer(peer);
    port.PutString("via COM7");
    EXPECT_TRUE(WaitFor([&] { return atPeer.received == "via COM7"; }));
}

TEST(SerialPort, NoComNumberIsAnError)
{
    TApdWinsockPort port;
    try {
        port.SetOpen(true);
        FAIL() << "opened without a port number";
    } catch (const EPortError& e) {
        EXPECT_EQ(e.Code(), ecNoComPort);
    }
}

TEST_F(PtyPorts, HandedOverLineKeepsItsSettings)
{
    port.SetBaud(2400);
    port.SetStopBits(2);
    port.SetOpen(true);
    // DetachLine returns the still-open descriptor and leaves the port closed. A port in TAPI mode
    // adopts that descriptor and reads the line's baud and stop bits from it, here 2400 and 2.
    const int fd = port.DetachLine();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(port.Open());

    TApdWinsockPort modemPort;
    modemPort.SetTapiMode(tmOn);
    modemPort.AttachTapiLine(fd);
    modemPort.SetOpen(true);
    EXPECT_EQ(modemPort.Baud(), 2400);
    EXPECT_EQ(modemPort.StopBits(), 2);
    peer.SetOpen(true);
    PortRecorder atPeer(peer);
    modemPort.PutString("ENQ?");
    EXPECT_TRUE(WaitFor([&] { return atPeer.received == "ENQ?"; }));
}

// The whole serial road as processes: pharmacy-sim on one end of a socat pty
// pair, corvane with the serial source on the other, its relay, and the
// switch simulator.
#include "config/com_ports.h"
#include "config/settings.h"
#include "pty_pair.h"
#include "sim_support.h"
#include "test_env.h"
#include "virtual_display.h"

#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace {


class SerialRoadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ptys.Ready()); }

    // Starts the switch and corvane on the modem end in the given profile;
    // with a display, corvane shows its window and tray icon there.
    void StartCorvane(int profile, bool lrc, bool visa2, const QStringList& switchFaults = {},
                      const QString& display = {})
    {
        switchSim = std::make_unique<sim::ToolProcess>(
            "tuq-switch-sim", QStringList{"--port", "0", "--twofish"} + switchFaults);
        std::uint16_t switchPort = switchSim->waitForListening();
        ASSERT_NE(switchPort, 0);

        SetDataSourceSerialPort();
        SetEnableDebugMessages(true);
        SetDebugFileName(home.path() + "/TuqLog.txt");
        SetSystemID("SERIALRD");
        SetInboundHostName("127.0.0.1");
        SetInboundPort(sim::UnusedLoopbackPort());
        SetInboundSocketFormat(1);
        SetEnableNetwork1(true);
        SetOutboundHostName1("127.0.0.1");
        SetOutboundPort1A(switchPort);
        SetOutboundPort1B(0);
        SetEnableOutboundTwofishSecurity(true);
        SetPharmacyConfig(profile);
        SetComNumber(1);
        SetComPortDevice(1, ptys.PathB());
        SetLrc(lrc);
        SetVisa2(visa2);
        SetEnqHalfSecDelay(false);

        if (display.isEmpty())
            corvane = std::make_unique<sim::ToolProcess>("corvane", QStringList{"-headless"});
        else
            corvane = std::make_unique<sim::ToolProcess>("corvane", QStringList{}, OnDisplay(display));
        ASSERT_TRUE(WaitForLog("OpenSourcePort successful.")) << Log();
    }

    std::string Log() const { return ReadWholeFile(home.path() + "/TuqLog.txt"); }
    // The end of the general log, where a failure's reason usually is.
    std::string LogTail() const
    {
        std::string log = Log();
        return log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    }

    bool WaitForLog(const std::string& text, int seconds = 60)
    {
        for (int waited = 0; waited < seconds * 20; ++waited) {
            if (Log().find(text) != std::string::npos)
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    std::unique_ptr<sim::ToolProcess> Pharmacy(const QStringList& args)
    {
        return std::make_unique<sim::ToolProcess>(
            "pharmacy-sim",
            QStringList{"--serial", QString::fromStdString(ptys.PathA()), "--timeout", "30"} + args);
    }

    TestHome home;
    PtyPair ptys;
    std::unique_ptr<sim::ToolProcess> switchSim;
    std::unique_ptr<sim::ToolProcess> corvane;
};

struct RoadCase {
    int profile;
    bool lrc;
    bool visa2;
};

void PrintTo(const RoadCase& c, std::ostream* out)
{
    *out << "profile " << c.profile << (c.lrc ? " lrc" : "") << (c.visa2 ? " visa2" : " visa1");
}

class SerialRoadCaseTest : public SerialRoadTest, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(SerialRoadCaseTest, EveryClaimGetsItsPaidResponse)
{
    const RoadCase& c = GetParam();
    StartCorvane(c.profile, c.lrc, c.visa2);
    QStringList args{"--profile", QString::number(c.profile), "--claims", "3", "--expect-paid"};
    if (c.lrc)
        args << "--lrc";
    if (c.visa2)
        args << "--visa2";
    auto pharmacy = Pharmacy(args);
    EXPECT_EQ(pharmacy->waitForExit(), 0) << pharmacy->output().toStdString()
                                          << pharmacy->errors().toStdString() << Log();
    EXPECT_NE(pharmacy->output().indexOf("claims=3 ok=3 failed=0"), -1)
        << pharmacy->output().toStdString();
    EXPECT_EQ(corvane->terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, SerialRoadCaseTest,
                         ::testing::Values(RoadCase{0, true, false}, RoadCase{0, false, true},
                                           RoadCase{1, false, false}, RoadCase{1, true, true},
                                           RoadCase{4, true, true}, RoadCase{7, false, false},
                                           RoadCase{7, true, true}));

// The switch drops the connection: the relay's TUQ02 reject reaches the
// pharmacy as an ordinary response in VISA framing.
TEST_F(SerialRoadTest, SwitchFaultArrivesAsTheRelaysReject)
{
    StartCorvane(0, true, false, {"--close"});
    auto pharmacy = Pharmacy({"--profile", "0", "--lrc", "--claims", "1"});
    EXPECT_EQ(pharmacy->waitForExit(), 0) << pharmacy->errors().toStdString() << Log();
    EXPECT_NE(Log().find("TUQ02 HOST DISCONNECTED (SERIALRD)"), std::string::npos) << Log();
    EXPECT_EQ(corvane->terminate(), 0);
}

// Corvane stops while the switch sits on a claim: the pharmacy hears EOT and
// the NO CARRIER report, never a stale or made-up response.
TEST_F(SerialRoadTest, StopMidClaimGivesEotAndNoCarrier)
{
    StartCorvane(0, false, false, {"--no-answer"});
    auto pharmacy = Pharmacy({"--profile", "0", "--claims", "1"});
    ASSERT_TRUE(WaitForLog("SndBuf(")) << Log();
    EXPECT_EQ(corvane->terminate(), 0);
    EXPECT_EQ(pharmacy->waitForExit(), 1);
    EXPECT_NE(pharmacy->errors().indexOf("Corvane hung up (<EOT>, NO CARRIER) instead of answering"), -1)
        << pharmacy->errors().toStdString() << pharmacy->output().toStdString();
}

// The adapter is unplugged (socat ends) and comes back under the same link
// name: the next claim goes through without a restart or a signal, headless
// and with the window.
class AdapterBackTest : public SerialRoadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AdapterBackTest, ClaimGoesThroughAfterTheAdapterCameBack)
{
    const bool withWindow = GetParam();
    std::unique_ptr<VirtualDisplay> display;
    if (withWindow) {
        display = std::make_unique<VirtualDisplay>();
        ASSERT_FALSE(display->name().isEmpty());
    }
    StartCorvane(0, true, false, {}, display ? display->name() : QString());
    const QStringList claim{"--profile", "0", "--lrc", "--claims", "1", "--expect-paid"};
    auto before = Pharmacy(claim);
    ASSERT_EQ(before->waitForExit(), 0) << before->errors().toStdString() << Log();

    const std::string port = "Serial port COM1 (" + ptys.PathB() + ")";
    ptys.Unplug();
    ASSERT_TRUE(WaitForLog(port + " lost: Input/output error")) << Log();
    ASSERT_TRUE(ptys.PlugIn());
    ASSERT_TRUE(WaitForLog(port + " is back.")) << Log();

    auto after = Pharmacy(claim);
    EXPECT_EQ(after->waitForExit(), 0) << after->errors().toStdString() << Log();
    EXPECT_NE(after->output().indexOf("claims=1 ok=1 failed=0"), -1) << after->output().toStdString();
    EXPECT_EQ(corvane->terminate(), 0);
    // Headless, the notices are standard-error lines; the window's go to its tray.
    EXPECT_EQ(corvane->errors().indexOf(QString::fromStdString(port + " is back.")) != -1, !withWindow)
        << corvane->errors().toStdString();
}

INSTANTIATE_TEST_SUITE_P(HeadlessAndWindow, AdapterBackTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Window" : "Headless";
                         });

// The adapter goes while the switch sits on a claim: the claim ends as a
// failed one at once, and the port is waited for.
TEST_F(SerialRoadTest, PortLostMidClaimFailsTheClaim)
{
    StartCorvane(0, false, false, {"--no-answer"});
    auto pharmacy = Pharmacy({"--profile", "0", "--claims", "1"});
    ASSERT_TRUE(WaitForLog("SndBuf(")) << Log();
    ptys.Unplug();
    EXPECT_TRUE(WaitForLog("Serial port claim send aborted.")) << Log();
    EXPECT_TRUE(WaitForLog("again every 5 seconds.")) << Log();
    EXPECT_EQ(corvane->terminate(), 0);
}

// The pharmacy's end of the line, raw, for bytes no pharmacy system sends.
class RawLine {
public:
    explicit RawLine(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~RawLine()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Open() const { return fd_ >= 0; }

    // Writes every byte, reading what comes back meanwhile; false when the
    // line took nothing for `seconds`.
    bool Write(const std::string& bytes, int seconds = 60)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            pollfd p{fd_, POLLIN | POLLOUT, 0};
            if (::poll(&p, 1, seconds * 1000) <= 0)
                return false;
            Drain();
            if (p.revents & POLLOUT) {
                ssize_t n = ::write(fd_, bytes.data() + sent, std::min<size_t>(4096, bytes.size() - sent));
                if (n > 0)
                    sent += static_cast<size_t>(n);
            }
        }
        return true;
    }
    // Reads until `text` was heard after `mark`; false after `seconds`.
    bool Hear(const std::string& text, size_t mark, int seconds)
    {
        for (int waited = 0; waited < seconds * 20; ++waited) {
            Drain();
            if (heard_.find(text, mark) != std::string::npos)
                return true;
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 50);
        }
        return false;
    }
    size_t Mark() const { return heard_.size(); }
    // Reads until the line has said nothing for `quiet` seconds; false if
    // it still talks after `seconds`.
    bool AwaitQuiet(int quiet, int seconds)
    {
        size_t heard = heard_.size();
        int silent = 0;
        for (int waited = 0; waited < seconds * 20; ++waited) {
            Drain();
            silent = heard_.size() == heard ? silent + 1 : 0;
            heard = heard_.size();
            if (silent >= quiet * 20)
                return true;
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 50);
        }
        return false;
    }

private:
    void Drain()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
            heard_.append(buffer, static_cast<size_t>(n));
    }
    int fd_;
    std::string heard_;
};

std::string SeededNoise(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// A megabyte of line noise, with whatever it dials and hangs up: afterwards
// the modem still answers ATZ with OK, and Corvane ends when told to.
TEST_F(SerialRoadTest, LineNoiseLeavesTheModemAnswering)
{
    StartCorvane(0, false, false);
    RawLine line(ptys.PathA());
    ASSERT_TRUE(line.Open());
    // The noise dials now and then, and may hang up while a dial waits for
    // the relay to start (whether it does depends on timing).
    ASSERT_TRUE(line.Write(SeededNoise(1 << 20, 20261213)));
    bool answered = false;
    for (int attempt = 0; attempt < 30 && !answered; ++attempt) {
        const size_t mark = line.Mark();
        ASSERT_TRUE(line.Write("\x04+++ATZ\r"));
        answered = line.Hear("OK\r\n", mark, 5);
    }
    EXPECT_TRUE(answered) << Log().substr(0, 20000);
    // The OK heard may answer a command of the noise, still being worked
    // through: the last reset is sent once the line has gone quiet.
    ASSERT_TRUE(line.AwaitQuiet(2, 120));
    const size_t mark = line.Mark();
    ASSERT_TRUE(line.Write("ATZ\r"));
    EXPECT_TRUE(line.Hear("OK\r\n", mark, 30)) << LogTail();
    // An exit that meets a modem command still being handled is a case of
    // its own, not line noise: the line settles first.
    ASSERT_TRUE(line.AwaitQuiet(2, 120));
    EXPECT_EQ(corvane->terminate(), 0) << LogTail() << corvane->errors().toStdString();
}

}  // namespace

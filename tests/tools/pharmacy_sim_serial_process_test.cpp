// pharmacy-sim --serial run as a process against a scripted modem side on
// the other end of a socat pty pair.
#include "pty_pair.h"
#include "sim_support.h"

#include "base/lrc.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

using namespace sim;

constexpr char STX = 0x02;
constexpr char ETX = 0x03;
// Limit for each poll on the pty; a step fails when the tool stays silent this long.
constexpr int waitMs = 30000;


// One turn of the modem side: what it must hear and what it answers.
struct Step {
    // Says how a step listens and what it answers; play() sends Say and ResendOnNak to hear(), and
    // every other kind to hearClaim().
    enum Kind {
        Say,            // hears `heard`, answers `answer`
        Claim,          // hears a claim packet, answers its response packet
        ClaimBadLrc,    // the same with a wrong check byte
        ClaimRefused,   // hears a claim packet, answers `answer`
        ResendOnNak,    // hears NAK, answers the last response packet again
    } kind;
    std::string heard;
    std::string answer;
};

// A step that must hear exactly `heard`; an empty `answer` writes nothing back.
Step Say(std::string heard, std::string answer)
{
    return {Step::Say, std::move(heard), std::move(answer)};
}

// The modem side, played from a script on its own thread.
class FakeModem {
public:
    // Opens the other end of the pty raw, so bytes pass unchanged and nothing is echoed, then
    // starts the script at once.
    FakeModem(const std::string& device, std::vector<Step> script, bool lrc)
        : script_(std::move(script)), lrc_(lrc)
    {
        fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
        thread_ = std::thread([this] { play(); });
    }
    // Joins before closing, so the script thread never uses a closed descriptor.
    ~FakeModem()
    {
        finish();
        ::close(fd_);
    }
    // Waits for the script to end; what went wrong, empty when it ran through.
    std::string finish()
    {
        // error_ is read only after the thread has ended, so it is never read while play() may
        // still write it.
        if (thread_.joinable())
            thread_.join();
        return error_;
    }

private:
    // Runs the steps in order and stops at the first that fails; error_ then holds why, and later
    // steps never run.
    void play()
    {
        for (const Step& step : script_) {
            if (!(step.kind == Step::Say || step.kind == Step::ResendOnNak ? hear(step) : hearClaim(step)))
                return;
        }
    }

    bool hear(const Step& step)
    {
        // ResendOnNak listens for the NAK byte, 0x15.
        const std::string heard = step.kind == Step::ResendOnNak ? "\x15" : step.heard;
        std::string got;
        // Reads exactly as many bytes as expected, so a longer message shows up as a mismatch here
        // or in the next step.
        if (!read(heard.size(), got) || got != heard)
            return fail("heard " + got + " instead of " + heard);
        // ResendOnNak repeats the last claim response; before any claim step that is empty, and
        // nothing is written.
        return say(step.kind == Step::ResendOnNak ? lastResponse_ : step.answer);
    }

    bool hearClaim(const Step& step)
    {
        std::string packet;
        std::string byte;
        // Reads byte by byte up to the first ETX, so no byte after the packet is taken from the
        // line.
        while (packet.empty() || packet.back() != ETX) {
            if (!read(1, byte))
                return fail("no whole claim packet came");
            packet += byte;
        }
        // The bytes between STX and ETX.
        const std::string claim = packet.substr(1, packet.size() - 2);
        // Under 6 bytes the claim has no room for the BIN that the response drops, so it counts as
        // malformed too.
        if (packet.front() != STX || claim.size() < 6)
            return fail("claim packet without STX: " + packet);
        // With LRC on, the byte after ETX must equal the LRC of the claim text, without STX and
        // ETX.
        if (lrc_ && (!read(1, byte) || static_cast<unsigned char>(byte[0]) != ComputeLrc(claim)))
            return fail("claim packet without its check byte");
        // Answers the scripted text instead of a response and leaves lastResponse_ as it was.
        if (step.kind == Step::ClaimRefused)
            return say(step.answer);
        // A paid response that keeps the claim's version, code and prescription.
        const std::string response = claim.substr(6) + "\x1c" "AM21" "\x1c" "ANP";
        lastResponse_ = STX + response + ETX;
        if (lrc_)
            lastResponse_ += static_cast<char>(ComputeLrc(response) ^ (step.kind == Step::ClaimBadLrc ? 0x01 : 0));
        return say(lastResponse_);
    }

    // Collects exactly `size` bytes; false on a poll timeout, end of file or read error, with what
    // did come left in `bytes` for the message.
    bool read(size_t size, std::string& bytes)
    {
        bytes.clear();
        while (bytes.size() < size) {
            pollfd p{fd_, POLLIN, 0};
            char buf[256];
            // Never asks for more than is still missing, so bytes meant for the next step stay
            // unread.
            ssize_t got = ::poll(&p, 1, waitMs) == 1 ? ::read(fd_, buf, std::min(sizeof buf, size - bytes.size())) : -1;
            if (got <= 0)
                return false;
            bytes.append(buf, static_cast<size_t>(got));
        }
        return true;
    }

    bool say(const std::string& bytes)
    {
        // A short write counts as a failure, the same as an error.
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) || fail("write failed");
    }

    // Always false, so callers can return it directly.
    bool fail(const std::string& what)
    {
        error_ = what;
        return false;
    }

    std::vector<Step> script_;
    bool lrc_;
    int fd_ = -1;
    std::string lastResponse_;
    std::string error_;
    std::thread thread_;
};

// Hears a claim packet and answers with its paid response.
const Step claim{Step::Claim, "", ""};
// Hears ACK, then ends the call with EOT, NO CARRIER and +++.
const Step ack = Say("\x06", "\x04" "NO CARRIER\r\n+++");

// A call with echo on in profiles 0 and 6: the echo setting, ATZ, and a
// tone dial answered with its echo and `report`.
std::vector<Step> EchoingCall(const std::string& report)
{
    return {Say("ATE1V1\r", "ATE1V1\r\r\nOK\r\n"), Say("ATZ\r", "ATZ\r\r\nOK\r\n"),
            Say("ATDT5550100\r", "ATDT5550100\r\r\n" + report)};
}

// Joins scripts; `a` is taken by value so the result is built in it.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* name;
    QStringList args;
    std::vector<Step> script;
    int exitCode;
    const char* message;  // on standard error; the summary line when the run is right
};

TEST(PharmacySimSerial, FollowsTheModemDialogueOfEachProfileAndNamesEveryMismatch)
{
    // CONNECT at 19200 followed by ENQ, the answer most cases expect.
    const std::string connect19200 = "CONNECT 19200\r\n\x05";
    // Passing cases script every byte of each call; failing cases end their script where the tool
    // must stop, so the modem still reports no error.
    const Case cases[] = {
        {"profile 0, VISA I, LRC", {"--lrc", "--claims", "2", "--expect-paid"},
         EchoingCall(connect19200) + std::vector{claim, ack} + EchoingCall(connect19200) + std::vector{claim, ack},
         0, "claims=2 ok=2 failed=0 "},
        {"profile 0, NCPDP D.0", {"--ncpdp-version", "D.0", "--expect-paid"},
         EchoingCall(connect19200) + std::vector{claim, ack}, 0, "claims=1 ok=1 failed=0 "},
        {"profile 0, NCPDP F6", {"--ncpdp-version", "F6", "--expect-paid"},
         EchoingCall(connect19200) + std::vector{claim, ack}, 0, "claims=1 ok=1 failed=0 "},
        {"profile 1, numeric result codes", {"--profile", "1"},
         {Say("ATE0V1\r", ""), Say("ATZ\r", ""), Say("ATDT5550100\r", "9\r\x05"), claim, Say("\x06", "\x04" "3\r")},
         0, "claims=1 ok=1 failed=0 "},
        {"profile 2, two ENQs", {"--profile", "2", "--echo", "off", "--lrc"},
         {Say("ATE0V1\r", "\r\nOK\r\n"), Say("ATZ\r", "\r\nOK\r\n"),
          Say("ATDT5550100\r", "\r\nCONNECT 19200\r\n\x05\x05"), claim,
          Say("\x06", "\x04\r\nNO CARRIER\r\n")},
         0, "claims=1 ok=1 failed=0 "},
        {"profile 6, the letter v, a NAK first", {"--profile", "6", "--baud", "9600", "--nak-first"},
         EchoingCall("CONNECT 9600\r\n\x05") + std::vector{claim, Step{Step::ResendOnNak, "", ""},
                                                           Say("v", "\x04" "NO CARRIER\r\n+++")},
         0, "claims=1 ok=1 failed=0 "},
        {"profile 3, VISA II, ATH0", {"--profile", "3", "--echo", "off", "--visa2", "--claims", "2"},
         {Say("ATE0V1\r", "\r\nOK\r\n"), Say("ATZ\r", "\r\nOK\r\n"),
          Say("ATDT5550100\r", "\r\nCONNECT 19200/NONE\r\n\x05"), claim, Say("\x06", "\x05"), claim,
          Say("\x06", "\x05"), Say("ATH0\r", "\r\nOK\r\nNO CARRIER\r\n+++")},
         0, "claims=2 ok=2 failed=0 "},
        {"profile 7, VISA II, +++", {"--profile", "7", "--visa2", "--claims", "2", "--hangup", "plus"},
         {Say("ATE1V1\r", "ATE1V1\r\r\nOK\r\n"), Say("ATZ\r", "ATZ\r\r\nOK\r\n"),
          Say("ATDT5550100\r", "ATDT5550100\r\r\nCONNECT 19200\r\n\x05\x05"), claim, Say("\x06", "\x05"), claim,
          Say("\x06", "\x05"), Say("+++", "+++\r\n\r\nNO CARRIER\r\n")},
         0, "claims=2 ok=2 failed=0 "},
        {"wrong CONNECT speed", {}, EchoingCall("CONNECT 9600\r\n\x05"),
         1, "claim 1: answer to \"ATDT5550100<CR>\": expected \"ATDT5550100<CR><CR><LF>CONNECT 19200<CR><LF><ENQ>\","
            " received \"ATDT5550100<CR><CR><LF>CONNECT 9"},
        {"OK in profile 1", {"--profile", "1"}, {Say("ATE0V1\r", "\r\nOK\r\n")},
         1, "claim 1: answer to \"ATE0V1<CR>\": expected nothing, received \"<CR>"},
        {"no switch behind the modem", {}, EchoingCall("NO CARRIER\r\n+++"),
         1, "claim 1: answer to \"ATDT5550100<CR>\": NO CARRIER, Corvane could not connect to the claims switch"},
        {"bad check byte in the response", {"--lrc"},
         EchoingCall(connect19200) + std::vector{Step{Step::ClaimBadLrc, "", ""}},
         1, "claim 1: response: the check byte (LRC) after <ETX> is 0x"},
        {"no ENQ", {"--timeout", "1"}, EchoingCall("CONNECT 19200\r\n"),
         1, "but the end of it, \"<ENQ>\", did not come within 1 s"},
        {"hang-up instead of a response", {},
         EchoingCall(connect19200) + std::vector{Step{Step::ClaimRefused, "", "\x04" "NO CARRIER\r\n+++"}},
         1, "Corvane hung up (<EOT>, NO CARRIER) instead of answering"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pty pair per case, so no bytes from an earlier case are left on the line.
        PtyPair ptys;
        ASSERT_TRUE(ptys.Ready());
        // The modem expects and sends check bytes only when the case passes --lrc.
        FakeModem modem(ptys.PathB(), c.script, c.args.contains("--lrc"));
        // A stuck dialogue ends with the tool's own message, before the wait for its exit gives up.
        QStringList args = QStringList{"--serial", QString::fromStdString(ptys.PathA())} + c.args;
        // 20 s stays under the modem's 30 s read limit, so the tool gives up first.
        if (!args.contains("--timeout"))
            args << "--timeout" << "20";
        ToolProcess pharmacy("pharmacy-sim", args);
        EXPECT_EQ(pharmacy.waitForExit(), c.exitCode) << pharmacy.errors().toStdString();
        // Even a failing run must leave the modem's script completed with no mismatch.
        EXPECT_EQ(modem.finish(), "");
        // A passing run writes its summary, p99 included, to standard output and nothing to
        // standard error; a failing one names the mismatch on standard error.
        if (c.exitCode == 0) {
            EXPECT_TRUE(pharmacy.output().startsWith(c.message)) << pharmacy.output().toStdString();
            EXPECT_TRUE(pharmacy.output().contains(" p99=")) << pharmacy.output().toStdString();
            EXPECT_EQ(pharmacy.errors(), "");
        } else {
            EXPECT_TRUE(pharmacy.errors().contains(c.message)) << pharmacy.errors().toStdString();
        }
    }
}

}  // namespace

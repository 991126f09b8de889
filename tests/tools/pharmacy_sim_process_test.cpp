// pharmacy-sim run as a process against the switch simulator and against a
// small MxSock peer.
#include "sim_support.h"

#include "relay/frames.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace sim;

// Serves one connection in the MxSock framing: every reply repeats the
// request header (with the sequence field changed when corruptSequence) and
// carries the claim without its 6-byte BIN, which keeps the claim's
// version, transaction code and prescription number in front of the peer.
class MxSockPeer {
public:
    // Binds a loopback listener on port 0 and starts serving at once, so a peer exists before the
    // tool under test is launched.
    explicit MxSockPeer(bool corruptSequence) : corruptSequence_(corruptSequence)
    {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so sin_port is 0 and the kernel picks a free port; getsockname below reads the
        // one it chose.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(listenFd_, 4);
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        // Started only after listenFd_ and port_ are set, since serve() reads the listener.
        thread_ = std::thread([this] { serve(); });
    }

    // finish() may already have run; the joinable check in it makes a second call only shut the
    // socket down again.
    ~MxSockPeer()
    {
        finish();
        ::close(listenFd_);
    }

    std::uint16_t port() const { return port_; }

    // Stops serving; the claims that came, in order.
    std::vector<std::string> finish()
    {
        ::shutdown(listenFd_, SHUT_RDWR);
        // Joining before claims_ is returned keeps the vector from being read while serve() may
        // still push to it.
        if (thread_.joinable())
            thread_.join();
        return claims_;
    }

private:
    // Accepts one connection only and handles its claims one by one until the client closes, a
    // body is too short or a send fails.
    void serve()
    {
        int fd = ::accept(listenFd_, nullptr, nullptr);
        // Fails when finish() shut the listener down before anyone connected; the peer then
        // records no claims.
        if (fd < 0)
            return;
        std::string header;
        std::string claim;
        while (ReceiveExact(fd, kClaimHeaderSize, header)) {
            // A body under 6 bytes cannot lose its BIN, so it ends the connection without being
            // recorded.
            long length = ParseClaimHeader(header.data()).bodyLength;
            if (length < 6 || !ReceiveExact(fd, static_cast<size_t>(length), claim))
                break;
            claims_.push_back(claim);
            // The claim minus its first 6 bytes; the reply length written below is this size.
            std::string reply = claim.substr(6);
            // The sequence field sits at offset 10 of the request header.
            std::string sequence = header.substr(10, kClaimSequenceSize);
            if (corruptSequence_)
                sequence[7] = sequence[7] == '9' ? '0' : sequence[7] + 1;
            // Overwrites the request header buffer with the reply header for this sequence and
            // length; that buffer is what goes out below.
            WriteClaimReplyHeader(header.data(), sequence.data(), static_cast<int>(reply.size()));
            if (!SendAll(fd, header + reply))
                break;
        }
        ::close(fd);
    }

    bool corruptSequence_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<std::string> claims_;
    std::thread thread_;
};

// Three connections of four claims each give the 12 claims the summary must report, all paid, with
// both sides using Twofish.
TEST(PharmacySim, LoadsTheSwitchWithTwofishClaimsAndChecksEveryReply)
{
    ToolProcess sim("tuq-switch-sim", {"--port", "0", "--twofish"});
    // With --port 0 the simulator picks its own port; waitForListening yields it, and 0 means it
    // never reported one.
    std::uint16_t port = sim.waitForListening();
    ASSERT_NE(port, 0);
    ToolProcess pharmacy("pharmacy-sim", {"--port", QString::number(port), "--framing", "tuq", "--twofish",
                                          "--connections", "3", "--claims", "4", "--expect-paid"});
    EXPECT_EQ(pharmacy.waitForExit(), 0) << pharmacy.errors().toStdString();
    EXPECT_TRUE(pharmacy.output().startsWith("claims=12 ok=12 failed=0 ")) << pharmacy.output().toStdString();
    // The summary line must also report a p99 figure.
    EXPECT_TRUE(pharmacy.output().contains(" p99=")) << pharmacy.output().toStdString();
}

// Claims kept in flight are matched to replies that come last first.
TEST(PharmacySim, OutstandingClaimsAreMatchedToRepliesInAnyOrder)
{
    // Two connections of 8 claims each, with 4 kept outstanding, make the 16 claims the summary
    // counts.
    ToolProcess sim("tuq-switch-sim", {"--port", "0", "--reverse", "4"});
    std::uint16_t port = sim.waitForListening();
    ASSERT_NE(port, 0);
    ToolProcess pharmacy("pharmacy-sim", {"--port", QString::number(port), "--framing", "tuq", "--outstanding",
                                          "4", "--connections", "2", "--claims", "8", "--expect-paid"});
    EXPECT_EQ(pharmacy.waitForExit(), 0) << pharmacy.errors().toStdString();
    EXPECT_TRUE(pharmacy.output().startsWith("claims=16 ok=16 failed=0 ")) << pharmacy.output().toStdString();
}

// The versions whose claims carry twelve-digit prescription numbers: the
// option's value and the version/release field it gives.
const std::pair<const char*, const char*> TwelveDigitVersions[] = {{"D.0", "D0"}, {"F6", "F6"}};

TEST(PharmacySim, SendsD0AndF6ClaimsWithTwelveDigitPrescriptionNumbers)
{
    // A fresh peer for each version, so each peer's claim list holds only that run's claims.
    for (const auto& [option, field] : TwelveDigitVersions) {
        MxSockPeer peer(false);
        // No --framing is given here, and the run must still succeed against the MxSock peer.
        ToolProcess pharmacy("pharmacy-sim", {"--port", QString::number(peer.port()), "--ncpdp-version", option,
                                              "--claims", "2"});
        EXPECT_EQ(pharmacy.waitForExit(), 0) << pharmacy.errors().toStdString();
        // finish() joins the serving thread, so both claims are in the list once the tool has
        // exited.
        const std::vector<std::string> claims = peer.finish();
        // Connection 1, claims 1 and 2.
        const std::string prescriptions[] = {"\x1c" "D2000000010001" "\x1c", "\x1c" "D2000000010002" "\x1c"};
        ASSERT_EQ(claims.size(), 2u) << option;
        for (size_t i = 0; i < claims.size(); ++i) {
            // The first 10 bytes: the BIN 610020, the version/release field from the table, and
            // the transaction code B1.
            EXPECT_EQ(claims[i].substr(0, 10), "610020" + std::string(field) + "B1");
            EXPECT_NE(claims[i].find(prescriptions[i]), std::string::npos) << claims[i];
        }
    }
}

// The switch echoes the claim's version and prescription number, which the
// pharmacy checks against the D.0 or F6 claim it sent.
TEST(PharmacySim, GetsPaidAnswersToD0AndF6Claims)
{
    // One switch serves both versions in turn, since each pharmacy run opens its own connections.
    ToolProcess sim("tuq-switch-sim", {"--port", "0"});
    std::uint16_t port = sim.waitForListening();
    ASSERT_NE(port, 0);
    for (const auto& [option, field] : TwelveDigitVersions) {
        ToolProcess pharmacy("pharmacy-sim", {"--port", QString::number(port), "--framing", "tuq",
                                              "--ncpdp-version", option, "--claims", "3", "--expect-paid"});
        EXPECT_EQ(pharmacy.waitForExit(), 0) << pharmacy.errors().toStdString();
        EXPECT_TRUE(pharmacy.output().startsWith("claims=3 ok=3 failed=0 ")) << pharmacy.output().toStdString();
    }

    // Near misses of D.0 and F6 are refused as usage errors with exit code 2.
    for (const char* version : {"D.1", "F.6"}) {
        ToolProcess wrong("pharmacy-sim", {"--port", QString::number(port), "--ncpdp-version", version});
        EXPECT_EQ(wrong.waitForExit(), 2);
        EXPECT_TRUE(wrong.errors().contains("--ncpdp-version needs 5.1, D.0 or F6")) << wrong.errors().toStdString();
    }
}

// A rejected answer is a right answer to its claim, but not a paid one.
TEST(PharmacySim, RejectedRepliesFailOnlyWhenPaidOnesAreExpected)
{
    // The switch rejects claims with 7075, the same rejection in each run below.
    ToolProcess sim("tuq-switch-sim", {"--port", "0", "--reject", "7075"});
    std::uint16_t port = sim.waitForListening();
    ASSERT_NE(port, 0);
    for (const char* version : {"5.1", "D.0", "F6"}) {
        const QStringList args{"--port", QString::number(port), "--framing", "tuq", "--ncpdp-version", version};
        // Without --expect-paid a rejection still counts as an answer, so the run exits 0; the
        // same arguments plus --expect-paid must exit 1.
        ToolProcess accepting("pharmacy-sim", args);
        EXPECT_EQ(accepting.waitForExit(), 0) << accepting.errors().toStdString();
        ToolProcess expectingPaid("pharmacy-sim", args + QStringList{"--expect-paid"});
        EXPECT_EQ(expectingPaid.waitForExit(), 1) << version;
        EXPECT_TRUE(expectingPaid.errors().contains("reply is not a paid response"))
            << expectingPaid.errors().toStdString();
    }
}

TEST(PharmacySim, MxSockRepliesMustRepeatTheSequenceField)
{
    // Runs once with replies that repeat the sequence field and once with replies that change it;
    // only the second must fail and name the field.
    for (bool corrupt : {false, true}) {
        MxSockPeer peer(corrupt);
        ToolProcess pharmacy("pharmacy-sim", {"--port", QString::number(peer.port()), "--framing", "mxsock",
                                              "--claims", "3"});
        EXPECT_EQ(pharmacy.waitForExit(), corrupt ? 1 : 0) << pharmacy.errors().toStdString();
        EXPECT_EQ(pharmacy.errors().contains("sequence field"), corrupt) << pharmacy.errors().toStdString();
    }
}

TEST(PharmacySim, WrongOrMissingRepliesFailTheRun)
{
    struct Case {
        QStringList switchArgs;
        const char* error;
    };
    // Each fault must cost exactly half of the 8 claims (2 connections × 4), leaving 4 paid, and
    // standard error must name what went wrong.
    const Case cases[] = {
        {{"--close", "--fault-from", "3"}, "connection closed"},
        {{"--no-answer", "--fault-from", "3"}, "no reply within 1 s"},
        {{"--bad-length", "8209", "--fault-from", "3"}, "declares 8193 data bytes"},
    };
    for (const Case& c : cases) {
        ToolProcess sim("tuq-switch-sim", QStringList{"--port", "0"} + c.switchArgs);
        std::uint16_t port = sim.waitForListening();
        ASSERT_NE(port, 0);
        ToolProcess pharmacy("pharmacy-sim", {"--port", QString::number(port), "--framing", "tuq",
                                              "--connections", "2", "--claims", "4", "--timeout", "1"});
        EXPECT_EQ(pharmacy.waitForExit(), 1) << c.error;
        EXPECT_TRUE(pharmacy.output().startsWith("claims=8 ok=4 failed=4 ")) << pharmacy.output().toStdString();
        EXPECT_TRUE(pharmacy.errors().contains(c.error)) << pharmacy.errors().toStdString();
    }
}

}  // namespace

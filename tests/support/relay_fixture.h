#pragma once
// A relay on loopback for tests: settings in a private home, the relay
// thread with notifications a test can wait for, a pharmacy client that
// speaks either inbound framing, and the network log.

#include "config/settings.h"
#include "loopback_relay.h"
#include "relay/frames.h"
#include "relay/mx_thread.h"
#include "relay/socket_util.h"
#include "test_env.h"
#include "wait_for.h"
#include "base/twofish.h"

#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

inline size_t CountOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// A claim that the reject builder can answer: version 5 header fields.
inline std::string SampleClaim(const std::string& tag = "")
{
    return "610066D0B1" "1234567890" "1011" "234567890" "       " "20260101" "SOFTWARE01" + tag;
}

// Pharmacy side of an inbound connection.
class InboundClient {
public:
    // `from`, `fromPort`: the loopback address (any of 127/8, or ::1) and
    // port the client connects from. From ::1 it connects to ::1, else to
    // 127.0.0.1.
    InboundClient(int port, InboundFraming framing, bool twofish, const char* from = nullptr, int fromPort = 0)
        : framing_(framing)
    {
        bool ipv6 = from && std::string(from).find(':') != std::string::npos;
        fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (from) {
            SocketAddress local;
            ResolveSocketAddress(from, fromPort, &local);
            bind(fd_, local.Get(), local.length);
        }
        SocketAddress address;
        ResolveSocketAddress(ipv6 ? "::1" : "127.0.0.1", port, &address);
        connected_ = connect(fd_, address.Get(), address.length) == 0;
        encoder_ = CreateTwofishContext(twofish ? TwofishBlocks : TwofishNone);
        decoder_ = CreateTwofishContext(twofish ? TwofishBlocks : TwofishNone);
    }
    ~InboundClient() { close(fd_); }

    bool connected() const { return connected_; }

    // The whole frame of one claim in this client's framing.
    std::string Frame(const std::string& clientSequence, std::string claim)
    {
        EncryptBuffer(encoder_.get(), claim.data(), static_cast<int>(claim.size()));
        if (framing_ == InboundFraming::TuqHeader)
            return BuildLengthHeader16(clientSequence, static_cast<int>(claim.size())) + claim;
        std::string header = BuildClaimHeader(0, static_cast<int>(claim.size()));
        header.replace(10, 8, clientSequence.substr(0, 8));
        return header + claim;
    }

    void SendRaw(const std::string& bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void SendClaim(const std::string& clientSequence, const std::string& claim)
    {
        SendRaw(Frame(clientSequence, claim));
    }

    struct Reply {
        std::string header;
        std::string data;  // decrypted
    };

    // The next reply; nothing when the relay closed the connection or
    // nothing came within the (generous) limit.
    std::optional<Reply> ReadReply(int seconds = 20)
    {
        Reply reply;
        int headerSize = HeaderSize(framing_);
        if (!ReadExactly(reply.header, static_cast<size_t>(headerSize), seconds))
            return std::nullopt;
        long long length = DeclaredDataLength(framing_, reply.header.data());
        if (length < 0 || length > kMaxFrameData || !ReadExactly(reply.data, static_cast<size_t>(length), seconds))
            return std::nullopt;
        DecryptBuffer(decoder_.get(), reply.data.data(), static_cast<int>(reply.data.size()));
        return reply;
    }

    // True when the relay closes the connection within the limit.
    bool WaitClosed(int seconds = 20) { return WaitClosed(std::chrono::seconds(seconds)); }
    bool WaitClosed(std::chrono::milliseconds limit)
    {
        char byte;
        while (Readable(limit)) {
            ssize_t n = recv(fd_, &byte, 1, 0);
            if (n <= 0)
                return true;
        }
        return false;
    }

    // True when the relay's next bytes (or its close) came within the limit;
    // nothing is read.
    bool WaitReadable(int seconds = 20) { return Readable(std::chrono::seconds(seconds)); }

private:
    bool Readable(std::chrono::milliseconds limit)
    {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, static_cast<int>(limit.count())) > 0;
    }

    bool ReadExactly(std::string& into, size_t size, int seconds)
    {
        into.resize(size);
        size_t got = 0;
        while (got < size) {
            if (!Readable(std::chrono::seconds(seconds)))
                return false;
            ssize_t n = recv(fd_, into.data() + got, size - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    InboundFraming framing_;
    std::unique_ptr<TwofishContext> encoder_;
    std::unique_ptr<TwofishContext> decoder_;
};

// A client sequence field: text padded to 12 characters.
inline std::string Tuq12(const std::string& text)
{
    std::string field = text;
    field.resize(12, ' ');
    return field;
}

// The relay's own reject, naming the catalogue entry and the system id
// (TESTSYS1) that RelayTestBase sets.
inline ::testing::AssertionResult IsErrorReply(const std::string& data, const std::string& entry)
{
    if (data.find(entry + " (TESTSYS1)") != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << entry << " (TESTSYS1)\" in " << data;
}

inline ::testing::AssertionResult IsErrorReply(const std::optional<InboundClient::Reply>& reply, const std::string& entry)
{
    if (!reply)
        return ::testing::AssertionFailure() << "no reply where " << entry << " was due";
    return IsErrorReply(reply->data, entry);
}

// Settings for a relay on 127.0.0.1 and its network log, in a private home.
class RelayTestBase {
public:
    RelayTestBase()
    {
        // Below the ephemeral range, so that no outgoing connection takes it,
        // and 16 apart from the next process's: tests that run side by side
        // have neighbouring ids, and a test may take the few ports above
        // its own for a second relay.
        inboundPort = FindFreeListenPort("127.0.0.1", 10000 + static_cast<int>(getpid() % 1400) * 16, nullptr);
        UseLoopbackRelaySettings(inboundPort);
        SetSystemID("TESTSYS1");
        SetEnableNetworkDebugMessages(true);
        SetNetworkDebugFileName(home.path() + "/net.log");
        SetOutboundConnectTimeout(5);
    }

    // Host n (1..3) enabled with its two ports.
    static void UseHost(int n, const std::string& host, int portA, int portB)
    {
        switch (n) {
        case 1: SetEnableNetwork1(true); SetOutboundHostName1(host); SetOutboundPort1A(portA); SetOutboundPort1B(portB); break;
        case 2: SetEnableNetwork2(true); SetOutboundHostName2(host); SetOutboundPort2A(portA); SetOutboundPort2B(portB); break;
        default: SetEnableNetwork3(true); SetOutboundHostName3(host); SetOutboundPort3A(portA); SetOutboundPort3B(portB); break;
        }
    }

    // No switch host can be reached, and none is tried before a claim comes:
    // claims are answered TUQ07.
    static void UseUnreachableSwitch()
    {
        UseHost(1, "127.0.0.1", ClosedPort(), ClosedPort());
        SetPersistentOutboundConnection(false);
    }

    std::string NetLog() const { return ReadWholeFile(home.path() + "/net.log"); }
    bool LogHas(const std::string& line) const { return NetLog().find(line) != std::string::npos; }

    // Waits until the network log shows text (count times); the relay writes
    // it on its own thread.
    bool AwaitLog(const std::string& text, int seconds = 20, size_t count = 1) const
    {
        return WaitFor([&] { return CountOf(NetLog(), text) >= count; }, seconds);
    }

    // A port on which nothing listens.
    static int ClosedPort()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        close(fd);
        return ntohs(address.sin_port);
    }

    TestHome home;
    int inboundPort = 0;
};

class RelayTest : public RelayTestBase, public ::testing::Test {};

// Where a switch handler waits for the test, never longer than the limit, so
// that a failing test cannot hang the switch.
class Gate {
public:
    void Open() { promise_.set_value(); }
    void Wait() const { future_.wait_for(std::chrono::seconds(30)); }

private:
    std::promise<void> promise_;
    std::shared_future<void> future_ = promise_.get_future().share();
};

// A claim with the largest data a frame carries.
inline std::string LargestClaim(const std::string& tag)
{
    std::string claim = SampleClaim(tag);
    return claim + std::string(kMaxFrameData - claim.size(), 'x');
}

#include "claim_connection.h"

#include "base/format_text.h"
#include "reply_check.h"
#include "sample_claim.h"
#include "socket_address.h"
#include "system_error_text.h"
#include "base/write_all.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>

namespace {

bool AllDigits(const char* field, int count)
{
    return std::all_of(field, field + count, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

// Runs one TCP client of a load test. It connects, keeps up to `outstanding` sample claims in
// flight, matches each reply to its claim by the sequence field echoed in the reply header, checks
// the reply and records the latency. run drives the loop over sendClaim and readReply, which share
// fd_ and, when Twofish is on, one cipher context for each direction. The result counts succeeded
// and failed claims and keeps the first error.
ClaimConnection::ClaimConnection(const SocketLoadOptions& options, int number)
    : options_(options), number_(number)
{
    // Each direction has its own context, so the write and read cipher streams advance
    // independently.
    if (options.twofish) {
        writeCipher_ = CreateTwofishContext(TwofishBlocks);
        readCipher_ = CreateTwofishContext(TwofishBlocks);
    }
}

ClaimConnection::~ClaimConnection()
{
    // fd_ is closed only if a socket was actually opened.
    if (fd_ >= 0)
        ::close(fd_);
}

ConnectionResult ClaimConnection::run()
{
    ConnectionResult result;
    const int claims = options_.claimsPerConnection;
    if (!connect(result.error)) {
        // If the connection cannot be made, every claim on it counts as failed.
        result.failed = claims;
        return result;
    }
    std::deque<SentClaim> inFlight;
    int next = 1;
    auto fail = [&](int claim) {
        // The error is prefixed with the claim number. Every claim not yet answered counts as
        // failed, whether it was in flight or never sent.
        result.error = FormatText("claim %d: ", claim) + result.error;
        result.failed = claims - result.succeeded;
        return result;
    };
    while (result.succeeded < claims) {
        // This keeps the window full. With outstanding 4 and 10 claims, claims 1 to 4 are sent,
        // then one more is sent after each reply until claim 10.
        while (next <= claims && static_cast<int>(inFlight.size()) < options_.outstanding) {
            SentClaim sent;
            if (!sendClaim(next, sent, result.error))
                return fail(next);
            inFlight.push_back(std::move(sent));
            ++next;
        }
        SentClaim answered;
        if (!readReply(inFlight, answered, result.error))
            return fail(inFlight.front().number);
        // Latency runs from just before the frame is written until its reply has been read and
        // checked, measured in milliseconds.
        std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - answered.sentAt;
        result.latenciesMs.push_back(elapsed.count());
        ++result.succeeded;
    }
    return result;
}

bool ClaimConnection::connect(std::string& error)
{
    SocketAddress address;
    if (!ResolveSocketAddress(options_.host, options_.port, address, error))
        return false;
    fd_ = ::socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, address.Get(), address.length) != 0) {
        error = "cannot connect to " + options_.host + ":" + std::to_string(options_.port) + ": "
            + SystemErrorText();
        return false;
    }
    // SO_RCVTIMEO makes recv fail with EAGAIN or EWOULDBLOCK after the reply timeout, and
    // readExact reports that as "no reply within". TCP_NODELAY sends each small frame at once
    // instead of holding it back.
    timeval timeout{options_.replyTimeoutSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

std::string ClaimConnection::claimHeader(int claimNumber, int dataLength) const
{
    if (options_.framing == InboundFraming::MxSock)
        return BuildClaimHeader((number_ * 100000L + claimNumber) % 100000000L, dataLength);
    // Other framings use 12 digits of text, so connection 3, claim 7 gives "000300000007".
    return BuildLengthHeader16(FormatText("%04d%08d", number_ % 10000, claimNumber), dataLength);
}

bool ClaimConnection::sendClaim(int claimNumber, SentClaim& sent, std::string& error)
{
    sent.number = claimNumber;
    // Connection 3, claim 7 gets rx number 30007. CheckReplyData later compares the reply against
    // this number.
    sent.rxNumber = static_cast<unsigned>(number_ * 10000 + claimNumber);
    std::string data = BuildSampleClaim(sent.rxNumber, options_.version);
    int length = static_cast<int>(data.size());
    sent.header = claimHeader(claimNumber, length);
    // Only the data is encrypted, in place. The header stays plain, and its length is the length
    // of the plaintext.
    EncryptBuffer(writeCipher_.get(), data.data(), length);
    std::string frame = sent.header + data;
    sent.sentAt = std::chrono::steady_clock::now();
    if (!WriteAll(fd_, frame)) {
        error = "cannot send: " + SystemErrorText();
        return false;
    }
    return true;
}

bool ClaimConnection::readReply(std::deque<SentClaim>& inFlight, SentClaim& answered, std::string& error)
{
    std::string header(static_cast<size_t>(HeaderSize(options_.framing)), '\0');
    if (!readExact(header.data(), header.size(), error))
        return false;
    // MxSock replies repeat the claim's first 10 bytes too; both framings
    // repeat the sequence field.
    const size_t sequenceAt = static_cast<size_t>(ClientSequenceOffset(options_.framing));
    const size_t sequenceSize = static_cast<size_t>(ClientSequenceSize(options_.framing));
    // For MxSock the comparison covers everything from byte 0 to the end of the sequence field.
    // For other framings it covers the sequence field alone.
    const size_t echoStart = options_.framing == InboundFraming::MxSock ? 0 : sequenceAt;
    const size_t echoSize = sequenceAt + sequenceSize - echoStart;
    // The claim is looked up by sequence field across everything in flight, so replies may arrive
    // in any order.
    auto claim = std::find_if(inFlight.begin(), inFlight.end(), [&](const SentClaim& sent) {
        return header.compare(sequenceAt, sequenceSize, sent.header, sequenceAt, sequenceSize) == 0;
    });
    if (claim == inFlight.end() || header.compare(echoStart, echoSize, claim->header, echoStart, echoSize) != 0) {
        error = "reply header does not repeat the claim's header and sequence field";
        return false;
    }
    // The six-digit MxSock length field at offset 18 is checked before DeclaredDataLength parses
    // it.
    if (options_.framing == InboundFraming::MxSock && !AllDigits(header.data() + 18, 6)) {
        error = "reply length field is not six digits";
        return false;
    }
    long long length = DeclaredDataLength(options_.framing, header.data());
    // The length is bounded before the buffer is allocated, so a bad header cannot request a huge
    // read.
    if (length < 0 || length > kMaxFrameData) {
        error = FormatText("reply declares %lld data bytes", length);
        return false;
    }
    std::string reply(static_cast<size_t>(length), '\0');
    if (!readExact(reply.data(), reply.size(), error))
        return false;
    DecryptBuffer(readCipher_.get(), reply.data(), static_cast<int>(length));
    // CheckReplyData returns an empty string when the reply is acceptable.
    error = CheckReplyData(reply, claim->rxNumber, options_.version, options_.expectPaid);
    if (!error.empty())
        return false;
    // The claim is moved out before it is erased, because erasing invalidates the iterator.
    answered = std::move(*claim);
    inFlight.erase(claim);
    return true;
}

bool ClaimConnection::readExact(char* buf, size_t size, std::string& error)
{
    size_t done = 0;
    while (done < size) {
        // recv may return fewer bytes than asked, so the loop keeps reading until size bytes are
        // in. A call interrupted by a signal (EINTR) is retried.
        ssize_t got = ::recv(fd_, buf + done, size - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got > 0) {
            done += static_cast<size_t>(got);
            continue;
        }
        // A return of 0 means the peer closed the connection. EAGAIN or EWOULDBLOCK means the
        // SO_RCVTIMEO timeout set in connect has run out.
        if (got == 0)
            error = "connection closed before the reply was complete";
        else if (errno == EAGAIN || errno == EWOULDBLOCK)
            error = FormatText("no reply within %d s", options_.replyTimeoutSeconds);
        else
            error = "receive failed: " + SystemErrorText();
        return false;
    }
    return true;
}

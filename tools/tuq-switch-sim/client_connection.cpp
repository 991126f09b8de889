/*
 * Serves one client of the network switch: after an optional TLS handshake, run loops between
 * sending the answers that are due and waiting for claims, with the poll timeout set by the next
 * due answer. Each claim is read as header plus data, decrypted, turned into a paid or rejected
 * response and handed to the AnswerSchedule. The schedule's verdict from the fault options decides
 * whether the claim is answered, dropped or the connection is closed. The authorization counter is
 * shared by reference with other connections.
 */
#include "client_connection.h"

#include "base/format_text.h"
#include "switch_response.h"
#include "relay/frames.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>

ClientConnection::ClientConnection(int fd, int number, const SwitchOptions& options, SSL_CTX* tls,
                                   std::atomic<unsigned>& authorizations)
    : stream_(fd),
      number_(number),
      options_(options),
      tls_(tls),
      authorizations_(authorizations),
      schedule_(options.faults)
{
    // One context per direction, since reading and writing each advance their own cipher stream.
    if (options.twofish) {
        readCipher_ = CreateTwofishContext(TwofishBlocks);
        writeCipher_ = CreateTwofishContext(TwofishBlocks);
    }
}

void ClientConnection::run()
{
    std::string error;
    if (tls_ && !stream_.acceptTls(tls_, error)) {
        report(error);
        return;
    }
    for (;;) {
        // Due answers go out before any wait, so delayed answers leave even while the client is
        // silent.
        if (!sendDueAnswers())
            return;
        if (!waitForInput())
            continue;
        // The claims already in are all taken before answering, so that
        // their answers leave together.
        do {
            Claim claim;
            if (!readClaim(claim) || !handleClaim(std::move(claim)))
                return;
        } while (claimBuffered());
    }
}

bool ClientConnection::waitForInput()
{
    // Bytes already buffered, here or inside TLS, would not wake poll, so they count as input at
    // once.
    if (stream_.hasBufferedInput())
        return true;
    // With no due answer the wait has no limit; otherwise the time left is rounded up and clamped
    // at zero: 2.3 ms gives 3, and an overdue answer gives 0. A timeout or EINTR returns false,
    // which sends run back to sendDueAnswers.
    int timeoutMs = -1;
    if (auto due = schedule_.nextDue()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - SteadyClock::now());
        timeoutMs = static_cast<int>(std::max<long long>(0, left.count()));
    }
    pollfd p{stream_.fd(), POLLIN, 0};
    int ready = ::poll(&p, 1, timeoutMs);
    // Errors and hang-ups count as input: the read then ends the connection.
    return ready > 0 || (ready < 0 && errno != EINTR);
}

bool ClientConnection::readClaim(Claim& claim)
{
    char header[kUpstreamHeaderSize];
    if (!stream_.readExact(header, sizeof header)) {
        if (options_.verbose)
            report("closed by the client");
        return false;
    }
    long long length = DeclaredDataLength16(header);
    if (length < 0 || length > kMaxFrameData) {
        report(FormatText("bad length field %u, closing", ReadBigEndian32(header)));
        return false;
    }
    // The sequence field follows the 4-byte length field and is kept as received, to be echoed in
    // the answer.
    claim.sequence.assign(header + 4, kTuqSequenceSize);
    claim.data.resize(static_cast<size_t>(length));
    if (!stream_.readExact(claim.data.data(), claim.data.size())) {
        report("connection ended inside a claim");
        return false;
    }
    DecryptBuffer(readCipher_.get(), claim.data.data(), static_cast<int>(claim.data.size()));
    return true;
}

bool ClientConnection::handleClaim(Claim claim)
{
    if (options_.verbose)
        report(FormatText("claim seq(%s) length %zu", claim.sequence.c_str(), claim.data.size()));
    PendingAnswer answer;
    answer.sequence = claim.sequence;
    // Only paid answers bump the shared counter, so each paid answer gets the next authorization
    // number across all connections.
    answer.data = options_.rejectCodes.empty() ? BuildPaidResponse(claim.data, ++authorizations_)
                                               : BuildRejectedResponse(claim.data, options_.rejectCodes);
    switch (schedule_.admit(std::move(answer), SteadyClock::now())) {
    case AnswerSchedule::Action::Answer:
        return true;
    case AnswerSchedule::Action::Drop:
        if (options_.verbose)
            report("claim left unanswered");
        return true;
    case AnswerSchedule::Action::Close:
        if (options_.verbose)
            report("closing instead of answering");
        stream_.close();
        return false;
    }
    return false;
}

bool ClientConnection::claimBuffered() const
{
    std::string_view bytes = stream_.buffered();
    // Lets run go on reading only while a claim is complete in the buffer, so readClaim does not
    // block on the socket while answers wait to be sent.
    if (bytes.size() < static_cast<size_t>(kUpstreamHeaderSize))
        return false;
    long long length = DeclaredDataLength16(bytes.data());
    // A bad length is read (and reported) like any other claim.
    return length < 0 || length > kMaxFrameData
        || bytes.size() >= static_cast<size_t>(kUpstreamHeaderSize + length);
}

bool ClientConnection::sendDueAnswers()
{
    std::vector<PendingAnswer> due = schedule_.takeDue(SteadyClock::now());
    if (due.empty())
        return true;
    std::string frames;
    for (PendingAnswer& answer : due) {
        // Encrypted here, in sending order, so the stream positions of both ends agree.
        int length = static_cast<int>(answer.data.size());
        EncryptBuffer(writeCipher_.get(), answer.data.data(), length);
        std::string frame = BuildLengthHeader16(answer.sequence, length) + answer.data;
        if (answer.badLength)
            WriteBigEndian32(frame.data(), *options_.faults.lengthField);
        frames += frame;
    }
    if (!stream_.writeAll(frames.data(), frames.size())) {
        report("cannot send an answer, closing");
        return false;
    }
    if (options_.verbose)
        for (const PendingAnswer& answer : due)
            report(FormatText("answer seq(%s) length %zu", answer.sequence.c_str(), answer.data.size()));
    return true;
}

void ClientConnection::report(const std::string& text) const
{
    std::fprintf(stderr, "tuq-switch-sim: connection %d: %s\n", number_, text.c_str());
}

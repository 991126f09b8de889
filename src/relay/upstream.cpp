/*
 * Drives the relay's single upstream connection to the switch, all of whose state sits in
 * mx->upstream. mxClientWriteClaim frames a claim with a length header and sequence field and
 * encrypts it in place. Over TLS it then writes the claim at once; over plain TCP it queues the
 * claim in the outbox until mxClientFlush sends the whole outbox in one call. mxClientRead is a
 * resumable Idle/Header/Data state machine that each call advances as far as the available bytes
 * allow. mxClientClose frees the TLS objects and socket and resets everything through
 * mxClientInit. TapiProcessTx instead hands a claim to the modem callback and leaves the answer in
 * the same frame.
 */
#include "relay/upstream.h"

#include "relay/relay_figures.h"
#include "relay/start_failure.h"

#include "relay/inbound.h"
#include "relay/journal_hooks.h"
#include "relay/mx_thread.h"
#include "base/format_text.h"
#include "base/general_log.h"
#include "base/net_log.h"
#include "relay/upstream_tls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The connection's first complete claim, or null with the error set and
// logged under the caller's name.
MXTX* ClaimToForward(MX* mx, MXSOCK* mxSock, const char* caller)
{
    // Both failures set mx->error, so a caller need only test for null.
    if (!mxSock) {
        mxLog("%s(): MXSOCK Pointer is NULL", caller);
        mx->error = kMxMissingRecord;
        return nullptr;
    }
    MXTX* tx = FirstCompleteTransaction(mxSock);
    if (!tx) {
        mxLog("%s(): MXTX Pointer is NULL", caller);
        mx->error = kMxNothingToForward;
    }
    return tx;
}

} // namespace

// Only forgets the socket and TLS pointers and frees nothing; mxClientClose releases them before
// calling this.
void mxClientInit(MX* mx)
{
    MxUpstream& up = mx->upstream;
    up.socket = -1;
    up.connected = false;
    up.attempt = UpstreamAttempt{};
    up.reason = MxReason::None;
    up.readState = UpstreamReadState::Idle;
    up.done = 0;
    up.remaining = 0;
    up.dataLength = 0;
    up.inboxStart = 0;
    up.inboxEnd = 0;
    up.hostIndex = 0;
    up.portSlot = 0;
    up.route = "none";
    up.answered = false;
    up.unanswered.clear();
    up.outbox.clear();
    up.outboxClaims.clear();
    up.address = {};
    up.ssl = nullptr;
    up.sslContext = nullptr;
    up.readCipher.reset();
    up.writeCipher.reset();
    std::memset(up.frame, 0, 4);
    std::memset(up.frame + 4, ' ', sizeof up.frame - 4);
}

int mxClientWriteClaim(MX* mx, MXTX* tx)
{
    MxUpstream& up = mx->upstream;
    // A claim written while the connection is not open fails with kMxUpstreamState and changes
    // nothing.
    if (!up.open()) {
        mxLog("mxClientWrite(): Client Not Connected");
        mx->error = kMxUpstreamState;
        return -1;
    }
    // The header goes into sendFrame with the claim copied after it and encrypted in place, so the
    // data logged below are the bytes that go out.
    std::string sequence = UpstreamSequenceField(tx->framing, tx->seqNo);
    char* data = up.sendFrame + kUpstreamHeaderSize;
    WriteLengthHeader16(up.sendFrame, sequence.c_str(), tx->dataLength);
    std::memcpy(data, tx->data(), static_cast<size_t>(tx->dataLength));
    EncryptBuffer(up.writeCipher.get(), data, tx->dataLength);

    // The sequence field is logged as its first nine characters and the three after them.
    mxLog("mxClientWrite() Length(%d) Seqno(%.9s,%.3s)", tx->dataLength, sequence.c_str(),
          sequence.c_str() + 9);
    std::string shown = ClaimLogText(std::string_view(data, static_cast<size_t>(tx->dataLength)));
    mxLog("mxClientWrite() Data(%.*s)", static_cast<int>(shown.size()), shown.c_str());

    // TLS writes at once through mxSSL_write; plain TCP only queues the frame and its seqNo, and
    // nothing reaches the socket before mxClientFlush.
    if (up.ssl) {
        if (mxSSL_write(mx, tx) < 0)
            return -1;
        // Until the switch has answered once over TLS, each written seqNo is kept in unanswered;
        // ReceiveTlsPart empties the list at the first bytes of a response.
        if (!up.answered)
            up.unanswered.push_back(tx->seqNo);
    } else {
        up.outbox.append(up.sendFrame, static_cast<size_t>(kUpstreamHeaderSize + tx->dataLength));
        up.outboxClaims.push_back(tx->seqNo);
    }
    // The claim counts as Forwarded as soon as it is written or queued, before any flush.
    JournalRoute(tx, up.route);
    tx->state = TxState::Forwarded;
    return 0;
}

int mxClientFlush(MX* mx, std::vector<long>& claims)
{
    MxUpstream& up = mx->upstream;
    // claims receives the queued seqNos whether or not the send succeeds; swap then clear leaves
    // outboxClaims empty whatever claims held before.
    claims.swap(up.outboxClaims);
    up.outboxClaims.clear();
    if (up.outbox.empty())
        return 0;
    int total = static_cast<int>(up.outbox.size());
    int error = 0;
    // One mxSend of the whole outbox, which is cleared either way, so the unsent rest is dropped,
    // not retried. With 300 bytes queued and 120 accepted, the call returns -1 with
    // kMxWriteFailed.
    int sent = mxSend(up.socket, up.outbox.data(), total, &error);
    up.outbox.clear();
    if (sent < total) {
        mxLog("mxClientWrite(): Error(%d) in send()", error);
        mxErrorMessage(error, mxLog);
        mx->error = kMxWriteFailed;
        return -1;
    }
    return 0;
}

size_t mxClientUnsentBytes(MX* mx)
{
    return mx->upstream.outbox.size();
}

namespace {

// Plain TCP: refills the empty inbox with one receive. 1 when bytes came,
// 0 when none are there yet, -1 on failure with the read state failed.
int FillInbox(MX* mx, const char* failedLine)
{
    MxUpstream& up = mx->upstream;
    int error = 0;
    int got = mxRecv(up.socket, up.inbox, sizeof up.inbox, &error, mxLog);
    // 0 bytes means the peer closed. EWOULDBLOCK or EAGAIN only means the non-blocking socket has
    // nothing yet, and the call returns 0.
    if (got == 0) {
        up.readState = UpstreamReadState::Failed;
        up.reason = MxReason::PeerClosed;
        return -1;
    }
    if (got < 0) {
        if (error == EWOULDBLOCK || error == EAGAIN)
            return 0;
        up.readState = UpstreamReadState::Failed;
        up.reason = MxReason::RecvFailed;
        mxLog(failedLine, error);
        return -1;
    }
    // The inbox is refilled only when empty, so its window always starts at 0.
    up.inboxStart = 0;
    up.inboxEnd = got;
    return 1;
}

// got bytes of the response part being read have arrived in place: 1 when
// the part is whole, else 0.
int AddToPart(MxUpstream& up, int got)
{
    // Progress stays in done and remaining so the next call continues at into + done. With
    // remaining 10 and got 4, done grows by 4, remaining becomes 6, and the call returns 0.
    if (got < up.remaining) {
        mxLog("    mxClientRead() got %d of %d bytes", got, up.remaining);
        up.done += got;
        up.remaining -= got;
        return 0;
    }
    up.done += got;
    up.remaining = 0;
    return 1;
}

// Plain TCP: one step of the read of a response part, from the inbox,
// receiving only when it is empty.
int ReceivePlainPart(MX* mx, char* into, bool header)
{
    MxUpstream& up = mx->upstream;
    if (!up.inboxHoldsBytes()) {
        int rc = FillInbox(mx, header ? "mxClientRead() mxRecv() Failed(%d)" : "mxClientRead() mxRecv2() Failed(%d)");
        if (rc <= 0)
            return rc;
    }
    // Takes no more than the part still needs; bytes past it stay in the inbox for the next part
    // or response, as mxClientHoldsMore reports.
    int got = std::min(up.remaining, up.inboxEnd - up.inboxStart);
    std::memcpy(into + up.done, up.inbox + up.inboxStart, static_cast<size_t>(got));
    up.inboxStart += got;
    return AddToPart(up, got);
}

// TLS: one step of the read of a response part, never waiting.
int ReceiveTlsPart(MX* mx, char* into, bool header)
{
    MxUpstream& up = mx->upstream;
    int got = mxSslReadAvailable(mx, into + up.done, up.remaining);
    if (got < 0)
        mxLog(header ? "mxClientRead() mxSSL_read(H) Failed(%d)" : "mxClientRead() mxSSL_read(M) Failed(%d)", errno);
    // 0 (nothing yet) and -1 (failure, logged with errno) pass straight back unchanged.
    if (got <= 0)
        return got;
    // Any bytes from the switch count as its answer, so the list of unanswered claims is emptied.
    up.answered = true;
    up.unanswered.clear();
    return AddToPart(up, got);
}

// One step of the read of a response part: 1 when it is whole, 0 while more
// is needed, -1 on failure with the upstream reason set. A switch that stops
// halfway holds no other client up; its claims meet their own deadlines.
int ReceivePart(MX* mx, char* into, bool header)
{
    return mx->upstream.ssl ? ReceiveTlsPart(mx, into, header) : ReceivePlainPart(mx, into, header);
}

// The claim or response in the frame, as far as dataLength says.
std::string_view FrameData(MxUpstream& up)
{
    return {up.data(), static_cast<size_t>(up.dataLength)};
}

} // namespace

int mxClientRead(MX* mx)
{
    MxUpstream& up = mx->upstream;
    up.reason = MxReason::None;
    // Idle starts a new response at its header; a later call resumes in Header or Data where the
    // last call stopped.
    if (up.readState == UpstreamReadState::Idle) {
        up.readState = UpstreamReadState::Header;
        up.remaining = kUpstreamHeaderSize;
        up.done = 0;
    }
    if (up.readState == UpstreamReadState::Header) {
        int rc = ReceivePart(mx, up.frame, true);
        if (rc <= 0)
            return rc;
        long long length = DeclaredDataLength16(up.frame);
        if (up.ssl)
            mxLog("mxClientRead() Length(%lld) Seqno(%.9s,%.3s)", length, up.sequence(), up.sequence() + 9);
        // A declared length outside 1..kMaxFrameData is refused before any data is read into the
        // frame.
        if (length < 0 || length > kMaxFrameData) {
            up.readState = UpstreamReadState::Failed;
            up.reason = MxReason::BadLength;
            return -1;
        }
        // An empty response ends like a closed connection.
        if (length == 0) {
            up.readState = UpstreamReadState::Failed;
            up.reason = MxReason::PeerClosed;
            return -1;
        }
        up.dataLength = static_cast<int>(length);
        up.readState = UpstreamReadState::Data;
        up.remaining = up.dataLength;
        up.done = 0;
    }
    // A state left Failed by an earlier call lands here, so every later call returns -1 with
    // InvalidState until mxClientInit resets it.
    if (up.readState != UpstreamReadState::Data) {
        mxLog("mxClientRead() Invalid state(%d)", LoggedNumber(up.readState));
        up.reason = MxReason::InvalidState;
        return -1;
    }
    int rc = ReceivePart(mx, up.data(), false);
    if (rc <= 0)
        return rc;
    if (up.ssl)
        mxLog("mxClientRead() Data(%.30s)", ClaimLogText(FrameData(up)).c_str());
    // Decryption runs only on a whole response, and Idle makes the next call start at a new
    // header.
    DecryptBuffer(up.readCipher.get(), up.data(), up.dataLength);
    up.readState = UpstreamReadState::Idle;
    // A 250-byte response returns 250; 0 from this function always means the response is not yet
    // whole.
    return up.dataLength;
}

bool mxClientHoldsMore(MX* mx)
{
    const MxUpstream& up = mx->upstream;
    // Only plain TCP buffers bytes in the inbox, so over TLS this is always false.
    return up.open() && !up.ssl && up.inboxHoldsBytes();
}

void mxClientClose(MX* mx)
{
    MxUpstream& up = mx->upstream;
    if (up.ssl) {
        SSL_shutdown(up.ssl);
        SSL_free(up.ssl);
    }
    if (up.sslContext)
        SSL_CTX_free(up.sslContext);
    if (up.socket != -1) {
        mx->masterSet.Remove(up.socket);
        mx->readySet.Remove(up.socket);
        close(up.socket);
        mxLog("    mxClientClose() Socket(%d) Closed", up.socket);
    }
    // route, reason and whether the connection was up are saved before mxClientInit wipes them.
    bool wasOpen = up.connected;
    const std::string route = up.route;
    const int reason = static_cast<int>(up.reason);
    mxClientInit(mx);
    // Only a connection that had been connected is reported as ended; closing an attempt that
    // never connected reports nothing.
    if (wasOpen) {
        JournalPublishRoute("none");
        ProcessRelayFigures().NoteUpstreamTrouble(FormatText("the connection to %s ended (reason %d)", route.c_str(), reason));
        ProcessRelayFigures().NoteRoute("none");
    }
    // mx->error ends as kMxOk whatever was closed.
    mx->error = kMxOk;
}

namespace {

bool HandOverToModem(const std::string& request, std::string& response)
{
    TMxSockThread* thread = CurrentMxSockThread();
    // With no thread or no callback there is no modem route, and an exception from the callback
    // also counts as failure, so none escapes this function.
    if (!thread || !thread->Callbacks().OnSendViaTapi)
        return false;
    try {
        return thread->Callbacks().OnSendViaTapi(request, response);
    } catch (...) {
        return false;
    }
}

} // namespace

int TapiProcessTx(MX* mx, MXSOCK* mxSock)
{
    mx->error = kMxOk;
    MXTX* tx = ClaimToForward(mx, mxSock, "TapiProcessTx");
    if (!tx)
        return -1;

    // The claim goes into up.frame, the receive frame, and is not encrypted, so the modem gets the
    // plain data.
    MxUpstream& up = mx->upstream;
    std::string sequence = UpstreamSequenceField(tx->framing, tx->seqNo);
    WriteLengthHeader16(up.frame, sequence.c_str(), tx->dataLength);
    std::memcpy(up.data(), tx->data(), static_cast<size_t>(tx->dataLength));
    up.dataLength = tx->dataLength;
    mxLog("TapiProcessTx() Length(%d) Seqno(%.9s,%.3s)", tx->dataLength, sequence.c_str(), sequence.c_str() + 9);
    mxLog("TapiProcessTx() Data(%.30s)", ClaimLogText(FrameData(up)).c_str());

    up.reason = MxReason::None;
    // Journaled as routed by modem and marked Forwarded before the hand-over, so a failed
    // hand-over still leaves the claim Forwarded.
    JournalRoute(tx, "modem");
    tx->state = TxState::Forwarded;

    std::string response;
    // A response longer than kMaxFrameData counts as a failed hand-over and is never copied into
    // the frame.
    bool ok = HandOverToModem(std::string(up.data(), static_cast<size_t>(up.dataLength)), response) &&
              response.size() <= static_cast<size_t>(kMaxFrameData);
    if (ok) {
        // The response replaces the claim in the frame, and the read state is left Idle as after a
        // whole response from mxClientRead.
        std::memcpy(up.data(), response.data(), response.size());
        up.dataLength = static_cast<int>(response.size());
        up.done = 0;
        up.remaining = 0;
        up.readState = UpstreamReadState::Idle;
    } else {
        up.reason = MxReason::ModemHandOverFailed;
        mxLog("TapiProcessTx(): Error processing data.");
        mx->error = kMxWriteFailed;
        return -1;
    }
    return 0;
}

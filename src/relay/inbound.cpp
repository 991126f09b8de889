#include "relay/inbound.h"

#include "relay/error_reply.h"
#include "relay/journal_hooks.h"
#include "relay/mx_thread.h"
#include "base/format_text.h"
#include "base/general_log.h"
#include "base/net_log.h"
#include "base/own_links.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

CipherPtr NewCipher(bool twofish)
{
    return CipherPtr(CreateTwofishContext(twofish ? TwofishBlocks : TwofishNone).release());
}

namespace {

std::atomic<long> relaySequenceCounter{1};

constexpr int kScratchSize = 8208;

// How long a client must be quiet after a TUQ07 before its connection closes.
constexpr auto kQuietAfterTuq07 = std::chrono::seconds(1);

bool WouldBlock(int error)
{
    return error == EWOULDBLOCK || error == EAGAIN;
}

// A claim cut short is none the switch could answer: it never times out with
// a reply nobody could match; its connection is closed for idleness instead.
bool AwaitsAnswer(const MXTX& tx)
{
    return tx.state == TxState::Complete || tx.state == TxState::Forwarded;
}

} // namespace

long NextRelaySequenceNumber()
{
    long current = relaySequenceCounter.load();
    while (!relaySequenceCounter.compare_exchange_weak(current, FollowingSequenceNumber(current))) {
    }
    return current;
}

bool AwaitsAnswers(const MXSOCK* mxSock)
{
    return std::any_of(mxSock->transactions.begin(), mxSock->transactions.end(),
                       [](const auto& tx) { return AwaitsAnswer(*tx); });
}

void RestartIdleDeadline(MXSOCK* mxSock)
{
    mxSock->lastAnswer = RelayClock::now();
    mxSock->quietUntil.reset();
}

void CloseWhenQuiet(MXSOCK* mxSock)
{
    mxSock->quietUntil = RelayClock::now() + kQuietAfterTuq07;
}

namespace {

// How much of a claim came: "header 10 of 24 bytes", "data 100 of 8192 bytes".
std::string BytesCame(const MXTX& tx)
{
    if (tx.state == TxState::ReadingHeader)
        return FormatText("header %d of %d bytes", tx.done, tx.headerSize);
    return FormatText("data %d of %d bytes", tx.done, tx.dataLength);
}

// A claim begun and never whole can get no answer: it is named and counted.
// Its bytes are patient data; only how many came is told.
void ReportCutShort(MXSOCK* mxSock, MXTX* tx)
{
    if (!tx->firstByte || !tx->beingRead())
        return;
    std::string came = BytesCame(*tx);
    mxLog("    Claim from %s cut short(%d): %s", mxSock->peer.c_str(), mxSock->socket, came.c_str());
    JournalClaimCutShort(mxSock, tx, came);
}

} // namespace

// ---------------------------------------------------------------- accept

namespace {

bool LetIn(const MX& mx, const SocketAddress& peer)
{
    const std::optional<ClientAllowList>& allowed = mx.mxcfg->allowedClients;
    if (allowed && allowed->Allows(peer.Mapped()))
        return true;
    return IsOwnLink(peer.Mapped(), static_cast<uint16_t>(peer.Port()));
}

// A computer that keeps knocking, or a flood from many, must not fill the
// logs: each address is told at most once a minute, in both logs and to the
// user (headless: on standard error).
void TellRefusal(MX& mx, const SocketAddress& peer)
{
    if (!mx.refusedClients.DueForTelling(peer.Mapped(), time(nullptr)))
        return;
    std::string sentence = "Refused connection from " + peer.HostText() + ": not in InboundAllowedClients.";
    mxLog("%s", sentence.c_str());
    LogMsg("%s", sentence.c_str());
    TMxSockThread* thread = CurrentMxSockThread();
    if (thread && thread->Callbacks().OnRefusedClient)
        thread->Callbacks().OnRefusedClient(sentence);
}

// Counted, told and closed; no other line is written for it. Closed last,
// so that a client that sees its connection end has been counted.
void Refuse(MX& mx, int sock, const SocketAddress& peer)
{
    ProcessClaimCounters().CountRefusedConnection();
    TellRefusal(mx, peer);
    close(sock);
}

// The next connection of the backlog: the one mxSockTurnAwayRefused holds,
// else accept()'s (-1 with errno).
int NextConnection(MX* mx, SocketAddress* peer)
{
    if (mx->admittedSocket != -1) {
        *peer = mx->admittedPeer;
        return std::exchange(mx->admittedSocket, -1);
    }
    peer->length = sizeof peer->storage;
    return accept4(mx->listenSocket, peer->Get(), &peer->length, SOCK_CLOEXEC);
}

// Accepts one connection from the backlog (a client the allow-list does not
// name is closed at once): 0, or -1 with MX error set (0
// when quietWhenNone and nothing was waiting).
int AcceptConnection(MX* mx, bool quietWhenNone)
{
    SocketAddress peer;
    int sock = NextConnection(mx, &peer);
    if (sock < 0) {
        int error = errno;
        if (quietWhenNone && WouldBlock(error)) {
            mx->error = kMxOk;
            return -1;
        }
        mxLog("mxSockNew(): accept() Failed(%d)", error);
        mxErrorMessage(error, mxLog);
        mx->error = kMxAcceptFailed;
        return -1;
    }
    if (!LetIn(*mx, peer)) {
        Refuse(*mx, sock, peer);
        mx->error = kMxOk;
        return 0;
    }
    std::string peerText = peer.HostText();
    mxLog("Accepted new connection(%d) (%s)", sock, peerText.c_str());

    if (!SetNonBlocking(sock)) {
        int error = errno;
        mxCloseSocket(sock, mxLog);
        mxLog("mxSockNew(): ioctlsocket failed (%d)", error);
        mxErrorMessage(error, mxLog);
        mx->error = kMxNonBlockingFailed;
        return -1;
    }

    // A reply must not wait for the client to acknowledge the one before.
    SetNoDelay(sock);

    auto mxSock = std::make_unique<MXSOCK>();
    mxSock->mx = mx;
    mxSock->socket = sock;
    mxSock->peer = peer.EndpointText();
    mxSock->ownLink = IsOwnLink(peer.Mapped(), static_cast<uint16_t>(peer.Port()));
    mxSock->readCipher = NewCipher(mx->mxcfg->inboundCipher);
    mxSock->writeCipher = NewCipher(mx->mxcfg->inboundCipher);
    if (!mx->masterSet.Add(sock))
        mxLog("mxSockNew(): socket(%d) not watched: %d sockets already in use", sock,
              SocketSet::kCapacity);
    RestartIdleDeadline(mxSock.get());
    mx->connectionBySocket[sock] = mxSock.get();
    mx->connections.push_back(std::move(mxSock));
    mx->error = kMxOk;
    return 0;
}

} // namespace

int mxSockNew(MX* mx)
{
    if (!mx->readySet.Contains(mx->listenSocket)) {
        mx->error = kMxOk;
        return -1;
    }
    mx->readySet.Remove(mx->listenSocket);
    return AcceptConnection(mx, false);
}

bool mxSockTurnAwayRefused(MX* mx)
{
    // A flood that never lets the backlog empty must not hold the loop in
    // one pass: the listener is ready again at the next wait.
    constexpr int kMostPerPass = 1000;
    int refused = 0;
    while (refused < kMostPerPass) {
        SocketAddress peer;
        int sock = NextConnection(mx, &peer);
        if (sock < 0)
            return refused == 0 || !WouldBlock(errno);
        if (LetIn(*mx, peer)) {
            mx->admittedSocket = sock;
            mx->admittedPeer = peer;
            return true;
        }
        Refuse(*mx, sock, peer);
        ++refused;
    }
    return false;
}

int mxSockNewWaiting(MX* mx)
{
    int accepted = 0;
    while (AcceptConnection(mx, true) == 0)
        ++accepted;
    return accepted;
}

MXTX* FirstCompleteTransaction(MXSOCK* mxSock)
{
    for (auto& candidate : mxSock->transactions)
        if (candidate->state == TxState::Complete)
            return candidate.get();
    return nullptr;
}

MXTX* mxTxNew(MX* mx, MXSOCK* mxSock)
{
    auto tx = std::make_unique<MXTX>();
    tx->mxSock = mxSock;
    tx->framing = mx->mxcfg->inboundFraming;
    tx->headerSize = HeaderSize(tx->framing);
    tx->remaining = tx->headerSize;
    if (mx->mxcfg->overallTimeout > 0)
        tx->deadline = time(nullptr) + mx->mxcfg->overallTimeout;
    mxSock->transactions.push_back(std::move(tx));
    return mxSock->transactions.back().get();
}

MXSOCK* mxSockReady(MX* mx)
{
    // Client sockets stand in the master set, and so in the ready set, in
    // accept order, as in the connection list; served ones leave the ready
    // set. The first ready socket of a connection is therefore the first
    // ready connection in list order, found without walking the list.
    for (int socket : mx->readySet.Sockets()) {
        auto found = mx->connectionBySocket.find(socket);
        if (found != mx->connectionBySocket.end())
            return found->second;
    }
    mx->error = kMxNoInboundReady;
    mxLog("   mxSockReady(): No More Inbound Claims");
    return nullptr;
}

// ---------------------------------------------------------------- read

namespace {

MXTX* TransactionBeingRead(MXSOCK* mxSock)
{
    for (auto& tx : mxSock->transactions) {
        if (tx->beingRead())
            return tx.get();
    }
    return nullptr;
}

// Completes a claim whose last data byte has arrived.
int CompleteClaim(MXSOCK* mxSock, MXTX* tx)
{
    DecryptBuffer(mxSock->readCipher.get(), tx->data(), tx->dataLength);
    int seqSize = ClientSequenceSize(tx->framing);
    tx->clientSequence.assign(tx->frame + ClientSequenceOffset(tx->framing), seqSize);
    tx->seqNo = NextRelaySequenceNumber();
    mxSock->mx->transactionBySeqNo[tx->seqNo] = tx;
    if (tx->framing == InboundFraming::MxSock) {
        std::string digits = FormatText("%.8ld", tx->seqNo);
        std::memcpy(tx->frame + 10, digits.data(), kClaimSequenceSize);
    }
    tx->state = TxState::Complete;
    // The next claim may start while this one waits for the switch.
    mxSock->reading = false;
    JournalClaimReceived(mxSock, tx);
    mxLog("mxSockRead(%d) rtnSeqno(%.*s) ==> SeqNo(%ld)", mxSock->socket, seqSize,
          tx->clientSequence.c_str(), tx->seqNo);
    return tx->dataLength;
}

// The start of the client's next claim, received with the one before.
void KeepUnread(MXSOCK* mxSock, const char* bytes, int count)
{
    mxSock->unread.insert(0, bytes, static_cast<size_t>(count));
    mxSock->mx->socketsWithUnread.insert(mxSock->socket);
}

// Claim bytes: those kept from an earlier receive first, else one receive of
// at most room bytes. Results as mxRecv's.
int ReceiveClaimBytes(MXSOCK* mxSock, char* into, int room, int* error)
{
    std::string& unread = mxSock->unread;
    if (unread.empty())
        return mxRecv(mxSock->socket, into, room, error, mxLog);
    int count = std::min(room, static_cast<int>(unread.size()));
    std::memcpy(into, unread.data(), static_cast<size_t>(count));
    unread.erase(0, static_cast<size_t>(count));
    if (unread.empty())
        mxSock->mx->socketsWithUnread.erase(mxSock->socket);
    *error = 0;
    return count;
}

// The claim's bytes end here; one already begun is cut short.
void FailRead(MXSOCK* mxSock, MXTX* tx, MxReason reason)
{
    ReportCutShort(mxSock, tx);
    tx->reason = reason;
    tx->state = TxState::ReadFailed;
}

// Bytes came: the claim's time runs from its first one, and a connection
// that closes after a TUQ07 waits for the client to be quiet again.
void NoteArrival(MXSOCK* mxSock, MXTX* tx)
{
    RelayClock::time_point now = RelayClock::now();
    if (!tx->firstByte)
        tx->firstByte = now;
    if (mxSock->quietUntil)
        mxSock->quietUntil = now + kQuietAfterTuq07;
}

// One receive of claim bytes into place: the count received, 0 while none
// are there yet, or -1 when the connection closed or the receive failed
// (the claim's reading has then failed). recvName names the receive in the
// log line.
int ReceivePart(MXSOCK* mxSock, MXTX* tx, char* into, int room, const char* recvName)
{
    int error = 0;
    int got = ReceiveClaimBytes(mxSock, into, room, &error);
    if (got == 0) {
        FailRead(mxSock, tx, MxReason::PeerClosed);
        return -1;
    }
    if (got < 0) {
        if (WouldBlock(error))
            return 0;
        FailRead(mxSock, tx, MxReason::RecvFailed);
        mxLog("mxSockRead() %s() Failed(%d)", recvName, error);
        return -1;
    }
    NoteArrival(mxSock, tx);
    return got;
}

// got bytes of the header or data (part) have arrived in place: false while
// the part is still incomplete, counted with what came before.
bool CompletesPart(MXSOCK* mxSock, MXTX* tx, int got, const char* part)
{
    if (got >= tx->remaining)
        return true;
    mxLog("    mxSockRead(%d) %s - got %d of %d bytes", mxSock->socket, part, got, tx->remaining);
    tx->done += got;
    tx->remaining -= got;
    return false;
}

// got data bytes have arrived in place.
int AcceptData(MXSOCK* mxSock, MXTX* tx, int got)
{
    if (!CompletesPart(mxSock, tx, got, "Data"))
        return 0;
    return CompleteClaim(mxSock, tx);
}

int ReadData(MXSOCK* mxSock, MXTX* tx)
{
    int got = ReceivePart(mxSock, tx, tx->data() + tx->done, tx->remaining, "mxRecv2");
    if (got <= 0)
        return got;
    return AcceptData(mxSock, tx, got);
}

// Data bytes that came in with the header, already in place: what a
// receive of the data would have brought. Bytes past the claim belong to
// the client's next one.
int TakeEarlyData(MXSOCK* mxSock, MXTX* tx, int early)
{
    if (early > tx->remaining) {
        KeepUnread(mxSock, tx->data() + tx->remaining, early - tx->remaining);
        early = tx->remaining;
    }
    return AcceptData(mxSock, tx, early);
}

int ReadHeader(MXSOCK* mxSock, MXTX* tx)
{
    // Room for the whole frame: a claim that arrives in one piece takes one
    // receive instead of two.
    int room = static_cast<int>(sizeof tx->frame) - tx->done;
    int got = ReceivePart(mxSock, tx, tx->frame + tx->done, room, "mxRecv");
    if (got <= 0)
        return got;
    if (!CompletesPart(mxSock, tx, got, "Header"))
        return 0;
    int early = got - tx->remaining;

    long long length = DeclaredDataLength(tx->framing, tx->frame);
    if (length > kMaxFrameData) {
        mxSock->badFrame = true;
        tx->reason = MxReason::BadLength;
        tx->state = TxState::ReadFailed;
        // Kept for the caller's "Claim too long" line; the claim is never read.
        tx->dataLength = length > 99999999 ? 99999999 : static_cast<int>(length);
        mxLog("   mxSockRead() Error: Data Length(%lld) exceeded %d bytes.", length, kMaxFrameData);
        return -1;
    }
    if (length < 0) {
        mxSock->badFrame = true;
        tx->reason = MxReason::RecvFailed;
        tx->state = TxState::ReadFailed;
        return -1;
    }
    // An empty claim ends like a closed connection (a receive of zero bytes
    // would only report "no data yet" here).
    if (length == 0) {
        mxSock->badFrame = true;
        tx->reason = MxReason::PeerClosed;
        tx->state = TxState::ReadFailed;
        return -1;
    }
    tx->dataLength = static_cast<int>(length);
    tx->state = TxState::ReadingData;
    tx->remaining = tx->dataLength;
    tx->done = 0;
    if (early > 0)
        return TakeEarlyData(mxSock, tx, early);
    return ReadData(mxSock, tx);
}

int ReadInInvalidState(MXSOCK* mxSock, MXTX* tx)
{
    mxLog("    mxSockRead(%d) Invalid state(%d)", mxSock->socket, LoggedNumber(tx->state));
    tx->reason = MxReason::InvalidState;
    char scratch[kScratchSize];
    int error = 0;
    int got = mxRecv(mxSock->socket, scratch, sizeof scratch, &error, mxLog);
    if (got > 0) {
        mxLog("SRE(%s)", ClaimLogText(std::string_view(scratch, static_cast<size_t>(got))).c_str());
        DecryptBuffer(mxSock->readCipher.get(), scratch, got);
        mxLog("SRE(%s)", ClaimLogText(std::string_view(scratch, static_cast<size_t>(got))).c_str());
    }
    return -1;
}

} // namespace

int mxSockRead(MX* mx, MXSOCK* mxSock, MXTX** txOut)
{
    *txOut = nullptr;
    mx->readySet.Remove(mxSock->socket);

    MXTX* tx = nullptr;
    if (mxSock->reading) {
        tx = TransactionBeingRead(mxSock);
        if (!tx) {
            mxLog("mxSockRead(): Cannot find MXTX");
            mx->error = kMxMissingRecord;
            return -1;
        }
    } else {
        tx = mxTxNew(mx, mxSock);
        if (!tx) {
            mxLog("mxSockRead(): mxTxNew() returns NULL");
            mx->error = kMxMissingRecord;
            return -1;
        }
        mxSock->reading = true;
        tx->state = TxState::ReadingHeader;
    }
    *txOut = tx;
    tx->reason = MxReason::None;

    switch (tx->state) {
    case TxState::ReadingHeader: return ReadHeader(mxSock, tx);
    case TxState::ReadingData: return ReadData(mxSock, tx);
    default: return ReadInInvalidState(mxSock, tx);
    }
}

namespace {

// The connection is no longer watched nor read; its claims still get their
// answers.
void StopReading(MXSOCK* mxSock)
{
    MX* mx = mxSock->mx;
    mx->masterSet.Remove(mxSock->socket);
    mx->readySet.Remove(mxSock->socket);
    mx->socketsWithUnread.erase(mxSock->socket);
    mxSock->unread.clear();
    mx->stoppedReading.insert(mxSock);
    mxLog("    Socket(%d) not read any further; closed once its claims are answered", mxSock->socket);
}

} // namespace

void mxSockEndReading(MXSOCK* mxSock, MXTX* failed)
{
    if (!mxSock->badFrame || !AwaitsAnswers(mxSock)) {
        mxSockFree(mxSock);
        return;
    }
    if (failed)
        mxTxFree(failed);
    StopReading(mxSock);
}

void mxSockCloseAnswered(MX* mx)
{
    if (mx->stoppedReading.empty())
        return;
    std::vector<MXSOCK*> answered;
    for (MXSOCK* mxSock : mx->stoppedReading)
        if (!AwaitsAnswers(mxSock))
            answered.push_back(mxSock);
    for (MXSOCK* mxSock : answered)
        mxSockFree(mxSock);
}

// ---------------------------------------------------------------- write

namespace {

// The digits of field as a number, or -1 when a byte is not a digit.
long DigitsValue(const char* field, int count)
{
    long value = 0;
    for (int i = 0; i < count; ++i) {
        if (field[i] < '0' || field[i] > '9')
            return -1;
        value = value * 10 + (field[i] - '0');
    }
    return value;
}

// The pending transaction the upstream sequence field names: nine digits at
// bytes 0-8 for a Tuq Header claim, eight at bytes 1-8 for an MxSock claim.
MXTX* MatchingTransaction(MX* mx, const char* sequence12)
{
    for (long seqNo : {DigitsValue(sequence12, 9), DigitsValue(sequence12 + 1, 8)}) {
        auto found = mx->transactionBySeqNo.find(seqNo);
        if (found != mx->transactionBySeqNo.end() &&
            UpstreamSequenceMatches(found->second->framing, seqNo, sequence12))
            return found->second;
    }
    return nullptr;
}

} // namespace

int mxSockWrite(MX* mx)
{
    MxUpstream& up = mx->upstream;
    MXTX* tx = MatchingTransaction(mx, up.sequence());
    if (!tx) {
        mxLog("   CLIENT Read unmatched SEQNO(%.8s) Possible timeout.", up.sequence() + 1);
        mx->error = kMxUnmatchedResponse;
        return -1;
    }

    MXSOCK* mxSock = tx->mxSock;
    int length = up.dataLength;
    JournalAnswer(tx, up.data(), length);
    std::memcpy(tx->data(), up.data(), static_cast<size_t>(length));
    EncryptBuffer(mxSock->writeCipher.get(), tx->data(), length);
    WriteReplyHeader(tx->framing, tx->frame, tx->clientSequence.c_str(), length);

    int total = tx->headerSize + length;
    int error = 0;
    int sent = mxSend(mxSock->socket, tx->frame, total, &error);
    JournalHandedOver(tx, sent >= total);
    if (sent < total) {
        mxLog("mxSockWrite(): Error(%d) in send()", error);
        mxErrorMessage(error, mxLog);
        mx->error = kMxWriteFailed;
        mxSockFree(mxSock);
        return -1;
    }
    mxTxFree(tx);
    // Idleness counts from the last answer, not from the accept.
    RestartIdleDeadline(mxSock);
    return 0;
}

// ---------------------------------------------------------------- deadlines

std::vector<MXTX*> PendingTransactions(MX* mx)
{
    std::vector<MXTX*> all;
    for (auto& mxSock : mx->connections)
        for (auto& tx : mxSock->transactions)
            all.push_back(tx.get());
    return all;
}

std::vector<MXTX*> TransactionsAwaitingSwitch(MX* mx)
{
    std::vector<MXTX*> waiting;
    for (MXTX* tx : PendingTransactions(mx)) {
        if (tx->state == TxState::Complete || tx->state == TxState::Forwarded)
            waiting.push_back(tx);
    }
    return waiting;
}

namespace {

// Asked before every wait: walks the records without copying them out.
MXTX* EarliestTransactionDeadline(MX* mx)
{
    MXTX* earliest = nullptr;
    for (auto& mxSock : mx->connections)
        for (auto& tx : mxSock->transactions)
            if (tx->deadline != 0 && AwaitsAnswer(*tx) && (!earliest || tx->deadline < earliest->deadline))
                earliest = tx.get();
    return earliest;
}

// When the connection closes: the claim being read must be whole within the
// idle time of its first byte; between claims the client may be idle that
// long after its last answer; after a TUQ07 it closes once the client is
// quiet. While a claim awaits its answer, only the first holds.
std::optional<RelayClock::time_point> ConnectionDeadline(MXSOCK* mxSock)
{
    const auto idle = std::chrono::seconds(mxSock->mx->mxcfg->idleTimeout);
    std::optional<RelayClock::time_point> deadline;
    MXTX* begun = TransactionBeingRead(mxSock);
    if (begun && begun->firstByte && idle.count() > 0)
        deadline = *begun->firstByte + idle;
    if (AwaitsAnswers(mxSock))
        return deadline;
    if (!deadline && idle.count() > 0)
        deadline = mxSock->lastAnswer + idle;
    if (mxSock->quietUntil && (!deadline || *mxSock->quietUntil < *deadline))
        deadline = mxSock->quietUntil;
    return deadline;
}

struct ConnectionDue {
    MXSOCK* mxSock = nullptr;  // none when no connection has a deadline
    RelayClock::time_point when;
};

ConnectionDue EarliestConnectionDeadline(MX* mx)
{
    ConnectionDue earliest;
    for (auto& mxSock : mx->connections) {
        std::optional<RelayClock::time_point> deadline = ConnectionDeadline(mxSock.get());
        if (deadline && (!earliest.mxSock || *deadline < earliest.when))
            earliest = {mxSock.get(), *deadline};
    }
    return earliest;
}

bool InFuture(time_t deadline)
{
    return deadline > time(nullptr);
}

// A claim not whole in time behind claims that await their answers: it goes,
// and the connection is not read again; it closes once they are answered.
void DropLateClaim(MXSOCK* mxSock)
{
    mxLog("   mxTimeout(%.4d) Claim Timeout: not whole within the idle time", mxSock->socket);
    mxTxFree(TransactionBeingRead(mxSock));
    mxSock->reading = false;
    StopReading(mxSock);
}

void CloseOverdue(MXSOCK* mxSock)
{
    if (AwaitsAnswers(mxSock)) {
        DropLateClaim(mxSock);
        return;
    }
    if (mxSock->quietUntil && *mxSock->quietUntil <= RelayClock::now())
        mxLog("   mxTimeout(%.4d) Socket quiet for a second after TUQ07", mxSock->socket);
    else
        mxLog("   mxTimeout(%.4d) Socket Timeout, State(%d)", mxSock->socket, mxSock->reading ? 1 : 0);
    mxSockFree(mxSock);
}

} // namespace

std::optional<RelayClock::time_point> NearestDeadline(MX* mx)
{
    std::optional<RelayClock::time_point> nearest;
    if (MXTX* tx = EarliestTransactionDeadline(mx))
        nearest = OnRelayClock(tx->deadline);
    ConnectionDue due = EarliestConnectionDeadline(mx);
    if (due.mxSock && (!nearest || due.when < *nearest))
        nearest = due.when;
    return nearest;
}

int mxTimeout(MX* mx)
{
    int count = 0;
    while (MXTX* tx = EarliestTransactionDeadline(mx)) {
        if (InFuture(tx->deadline))
            break;
        MXSOCK* mxSock = tx->mxSock;
        mxLog("   mxTimeout(%.4d) Tx Timeout, SeqNo(%ld) State(%d)", mxSock->socket, tx->seqNo,
              LoggedNumber(tx->state));
        mxProcessorTimedOut(mx, tx);
        mxLog("   mxTimeout(%.4d) Replied with Processor Timeout, SeqNo(%ld)", mxSock->socket, tx->seqNo);
        mxTxFree(tx);
        RestartIdleDeadline(mxSock);
        ++count;
    }
    while (true) {
        ConnectionDue due = EarliestConnectionDeadline(mx);
        if (!due.mxSock || due.when > RelayClock::now())
            break;
        CloseOverdue(due.mxSock);
        ++count;
    }
    if (count > 0) {
        mx->error = kMxTimeout;
        return count;
    }
    mxLog("mxTimeout(): Could not locate a timed out event.");
    return 0;
}

// ---------------------------------------------------------------- free

void mxTxFree(MXTX* tx)
{
    MXSOCK* mxSock = tx->mxSock;
    if (mxSock)
        ReportCutShort(mxSock, tx);
    JournalClaimDropped(tx, "not delivered: the client's connection ended first");
    int socket = mxSock ? mxSock->socket : -1;
    if (mxSock) {
        auto byNumber = mxSock->mx->transactionBySeqNo.find(tx->seqNo);
        if (byNumber != mxSock->mx->transactionBySeqNo.end() && byNumber->second == tx)
            mxSock->mx->transactionBySeqNo.erase(byNumber);
        auto& list = mxSock->transactions;
        auto it = std::find_if(list.begin(), list.end(), [tx](const auto& p) { return p.get() == tx; });
        if (it != list.end()) {
            if (tx->seqNo != 0)
                mxLog("mxTxFree(): mxTx(%.4d,%ld) Unlinked and Freed", socket, tx->seqNo);
            list.erase(it);
            return;
        }
    }
    mxLog("mxTxFree(): mxTx(%.4d,%ld) Not Found, but Freed", socket, tx->seqNo);
}

void mxSockFree(MXSOCK* mxSock)
{
    MX* mx = mxSock->mx;
    int socket = mxSock->socket;
    while (!mxSock->transactions.empty())
        mxTxFree(mxSock->transactions.front().get());
    mxSock->readCipher.reset();
    mxSock->writeCipher.reset();
    if (mxSock->socket != -1) {
        mx->connectionBySocket.erase(mxSock->socket);
        mx->socketsWithUnread.erase(mxSock->socket);
        mx->stoppedReading.erase(mxSock);
        mx->masterSet.Remove(mxSock->socket);
        mx->readySet.Remove(mxSock->socket);
        mxCloseSocket(mxSock->socket, mxLog);
        mxLog("mxSockFree(%.4d)", mxSock->socket);
        mxSock->socket = -1;
    }
    auto& list = mx->connections;
    auto it = std::find_if(list.begin(), list.end(), [mxSock](const auto& p) { return p.get() == mxSock; });
    if (it == list.end()) {
        mxLog("mxSockFree(): Alert: Could not find socket(%d)", socket);
        return;
    }
    list.erase(it);
}

#include "relay/mx_server.h"

#include "relay/error_reply.h"
#include "relay/inbound.h"
#include "relay/journal_hooks.h"
#include "relay/mx_thread.h"
#include "base/general_log.h"
#include "base/net_log.h"
#include "relay/relay_figures.h"
#include "relay/security_flag.h"
#include "relay/start_failure.h"
#include "relay/upstream.h"
#include "relay/upstream_connect.h"
#include "relay/upstream_tls.h"

#include "base/system_path.h"
#include "config/credentials.h"
#include "config/settings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

// Room for a full client set plus the listening, upstream and log files.
constexpr int kWantedDescriptors = SocketSet::kCapacity + 64;

constexpr int kLoggedDataLimit = 110;

// Claims written in one pass go to the switch together, in batches of
// about this size: well within what a socket takes in one send.
constexpr size_t kFlushBytes = 16 * 1024;

int Capped(const std::string& shown)
{
    return std::min(static_cast<int>(shown.size()), kLoggedDataLimit);
}

// The nearest of the clients' deadlines and the switch connection's.
std::optional<RelayClock::time_point> NearestWake(MX* mx)
{
    std::optional<RelayClock::time_point> nearest = NearestDeadline(mx);
    if (time_t upstream = UpstreamWakeTime(mx)) {
        RelayClock::time_point at = OnRelayClock(upstream);
        if (!nearest || at < *nearest)
            nearest = at;
    }
    return nearest;
}

// The connection attempt's socket is the loop's own business, not a client's:
// taken out of the ready count, and noted for the attempt's next step.
int TakeConnectReadiness(MX* mx, int ready, const SocketSet& connectWrite)
{
    MxUpstream& up = mx->upstream;
    if (ready <= 0 || !up.connecting())
        return ready;
    int own = connectWrite.Count();
    if (mx->readySet.Contains(up.socket)) {
        mx->readySet.Remove(up.socket);
        ++own;
    }
    up.attempt.ready = own > 0;
    return ready - own;
}

void ConfigureHost(MXCFG& cfg, int index, bool enabled, const std::string& host, int portA, int portB)
{
    if (!enabled)
        return;
    cfg.host[index] = host;
    cfg.portA[index] = portA;
    cfg.portB[index] = portB;
}

} // namespace

std::unique_ptr<MXCFG> mxConfig()
{
    auto cfg = std::make_unique<MXCFG>();
    int format = GetInboundSocketFormat();
    cfg->inboundFraming = format >= 2 ? InboundFraming::TuqHeader : InboundFraming::MxSock;
    cfg->inboundCipher = format == 1 || format == 3;
    cfg->inboundPort = GetInboundPort();
    cfg->inboundHost = GetInboundHostName();
    std::string allowError;
    cfg->allowedClients = ClientAllowList::Parse(GetInboundAllowedClients(), &allowError);
    if (!cfg->allowedClients)
        mxLog("mxOpen(): InboundAllowedClients: %s Only Corvane's own window is let in.", allowError.c_str());

    bool secure = !IsSecurityDisabled();
    cfg->outboundCipher = GetEnableOutboundTwofishSecurity() && secure;
    ConfigureHost(*cfg, 0, GetEnableNetwork1(), GetOutboundHostName1(), GetOutboundPort1A(), GetOutboundPort1B());
    ConfigureHost(*cfg, 1, GetEnableNetwork2(), GetOutboundHostName2(), GetOutboundPort2A(), GetOutboundPort2B());
    ConfigureHost(*cfg, 2, GetEnableNetwork3(), GetOutboundHostName3(), GetOutboundPort3A(), GetOutboundPort3B());
    if (GetEnableOutboundSSLCommunications() && secure) {
        cfg->caFile = ToSystemPath(GetSSLCAFileName());
        cfg->certFile = ToSystemPath(GetSSLCertificateFileName());
        try {
            cfg->keyPassword = PasswordInEffect(Setting("SSLClientPassword")).value;
        } catch (const CredentialError& error) {
            mxLog("mxOpen(): SSLClientPassword: %s", error.what());
            ProcessRelayFigures().NoteStartFailure(UnusableTlsFile("password credential", error.path(), error.reason()));
            return nullptr;
        }
        cfg->verifyHostName = GetSSLVerifyHostName();
    }

    cfg->connectWait = GetOutboundConnectTimeout();
    cfg->overallTimeout = GetOutboundOverallTimeout();
    cfg->writeTimeout = GetOutboundWriteTimeout();
    cfg->idleTimeout = GetInboundIdleTimeout();
    cfg->onDemand = IsDataSourceSocketPort() && !GetPersistentOutboundConnection();
    cfg->systemId = GetSystemID();
    cfg->tapiRoute = GetConnectViaTapi() && IsDataSourceSocketPort();
    return cfg;
}

MX* mxOpen()
{
    std::unique_ptr<MXCFG> cfg = mxConfig();
    if (!cfg) {
        mxLog("mxOpen(): mxConfig(%s) Failed(%d)", "", errno);
        return nullptr;
    }
    int listenSocket = -1;
    SocketAddress address;
    int rc = mxOpenListenSock(cfg->inboundHost.c_str(), cfg->inboundPort, &address, &listenSocket, mxLog);
    if (rc != 0) {
        int error = errno;
        mxLog("mxOpen() Error(%d) returned from mxOpenListenSock().", rc);
        ProcessRelayFigures().NoteStartFailure(InboundOpenFailure(cfg->inboundHost, cfg->inboundPort, rc, error));
        return nullptr;
    }

    auto mx = std::make_unique<MX>();
    mx->error = kMxOk;
    mx->listenSocket = listenSocket;
    mx->masterSet.Add(listenSocket);
    mx->listenAddress = address;
    mx->mxcfg = std::move(cfg);
    mxClientInit(mx.get());

    if (!mx->mxcfg->onDemand && mxClientConnect(mx.get()) < 0) {
        mxLog("mxOpen() Error(%d,%d) on mxClientConnect()", errno, mx->error);
        if (!mx->mxcfg->tapiRoute) {
            mxCloseSocket(listenSocket, mxLog);
            mxLog("mxOpen():  Cannot connect to an Tuq host.");
            ProcessRelayFigures().NoteStartFailure(NoSwitchReached(mx->upstream.failure));
            ProcessRelayFigures().NoteSwitchUnreachable(NoSwitchReached(mx->upstream.failure));
            return nullptr;
        }
    }
    return mx.release();
}

int mxSelect(MX* mx, bool finishing)
{
    // TLS may already hold the next response; the socket would not show it.
    if (mxSslPending(mx)) {
        mx->readySet.Clear();
        mx->readySet.Add(mx->upstream.socket);
        return 1;
    }
    // Claims received with an earlier one are ready now; the sockets would
    // not show them. In master set order, which is the connections' order.
    if (!mx->socketsWithUnread.empty()) {
        SocketSet ready;
        for (int socket : mx->masterSet.Sockets())
            if (mx->socketsWithUnread.count(socket))
                ready.Add(socket);
        if (ready.Count() > 0) {
            mx->readySet = ready;
            return ready.Count();
        }
    }
    using std::chrono::milliseconds;
    milliseconds timeout(0);
    if (std::optional<RelayClock::time_point> nearest = NearestWake(mx)) {
        RelayClock::duration left = *nearest - RelayClock::now();
        if (left <= RelayClock::duration::zero()) {
            mx->readySet.Clear();
            return 0;
        }
        // Rounded up: a wait that ends before the deadline finds nothing due.
        timeout = std::chrono::ceil<milliseconds>(left);
    }
    // A finishing relay must not sleep on clients that have nothing more.
    if (finishing && (timeout == milliseconds(0) || timeout > std::chrono::seconds(1)))
        timeout = std::chrono::seconds(1);
    mx->readySet = mx->masterSet;
    SocketSet connectWrite;
    AddConnectWaits(mx, &mx->readySet, &connectWrite);
    int ready = WinSelect(&mx->readySet, &connectWrite, nullptr, timeout, true);
    return TakeConnectReadiness(mx, ready, connectWrite);
}

void mxShutdown(MX* mx)
{
    mxLog("mxShutdown() PID(%d)", static_cast<int>(getpid()));
    while (!mx->connections.empty())
        mxSockFree(mx->connections.front().get());
    mxClientClose(mx);
    mx->mxcfg.reset();
    if (mx->admittedSocket != -1)
        mxCloseSocket(mx->admittedSocket, mxLog);
    if (mx->listenSocket != -1) {
        mx->masterSet.Remove(mx->listenSocket);
        mxCloseSocket(mx->listenSocket, mxLog);
    }
    delete mx;
}

namespace {

// One run of the server loop over an open relay context.
class ServerLoop {
public:
    ServerLoop(TMxSockThread& thread, MX* mx) : thread_(thread), mx_(mx) {}

    void Run()
    {
        // The pass's rows are committed together, not claim by claim.
        while (!thread_.Terminated()) {
            thread_.MarkLoopPass();
            // Taken before the pass, so that its wait sees every claim sent
            // before the request.
            if (!finishing_ && thread_.Finishing())
                StopListening();
            if (!Pass())
                break;
            mxSockCloseAnswered(mx_);
            JournalWake();
            if (finishing_) {
                StopReadingBetweenClaims();
                if (PendingTransactions(mx_).empty() && mx_->socketsWithUnread.empty()) {
                    mxLog("Every claim received is answered; stopping for the restart.");
                    break;
                }
            }
        }
        JournalWake();
    }

private:
    bool Stopping(const char* line)
    {
        if (!thread_.Terminated())
            return false;
        mxLog("%s", line);
        return true;
    }

    void StopListening()
    {
        finishing_ = true;
        mxLog("Restart requested: no new clients; answering the claims received first.");
        mx_->masterSet.Remove(mx_->listenSocket);
        mx_->readySet.Remove(mx_->listenSocket);
        mxCloseSocket(mx_->listenSocket, mxLog);
        mx_->listenSocket = -1;
    }

    // While finishing, a client is read only to the end of the claim it is
    // sending: one with nothing pending is closed, and one whose claims are
    // all with the switch is not read again.
    void StopReadingBetweenClaims()
    {
        std::vector<MXSOCK*> idle;
        for (auto& mxSock : mx_->connections) {
            if (mxSock->reading || !mxSock->unread.empty())
                continue;
            if (mxSock->transactions.empty())
                idle.push_back(mxSock.get());
            else
                mx_->masterSet.Remove(mxSock->socket);
        }
        for (MXSOCK* mxSock : idle)
            mxSockFree(mxSock);
    }

    bool HandOverConfigured() const { return static_cast<bool>(thread_.Callbacks().OnSendViaTapi); }

    // One pass; false leaves the loop.
    bool Pass()
    {
        claimsGoByModem_ = false;
        serviceDown_.reset();
        // After a pass that only turned clients away, the line of the wait
        // before it still stands.
        if (!turnedAwayOnly_)
            mxLog("Calling mxSelect()");
        turnedAwayOnly_ = false;
        int n = mxSelect(mx_, finishing_);
        if (n == 0) {
            if (Stopping("mxSelect() returned 0 -- Detected Terminate condition."))
                return false;
            if (!mx_->upstream.attempt.ready) {
                mxLog("mxSelect() returned 0 -- Time out condition.");
                mxTimeout(mx_);
            }
            TendUpstream();
            return true;
        }
        if (n == -1) {
            mxLog("mxSelect() returned SOCKET_ERROR.  Terminating...");
            return false;
        }
        if (TurnedAwayOnly(n)) {
            turnedAwayOnly_ = true;
            return true;
        }
        mxLog("mxSelect() returned dataCount = %d", n);
        if (Stopping("Detected Terminate condition - After mxSelect"))
            return false;

        MxUpstream& up = mx_->upstream;
        if (up.open() && mx_->readySet.Contains(up.socket)) {
            if (Stopping("Detected Terminate condition - Before mxClientRead"))
                return false;
            mx_->readySet.Remove(up.socket);
            --n;
            ReadUpstream();
        }
        if (Stopping("Detected Terminate condition - Before checking for new pharmacy clients"))
            return false;

        if (n > 0) {
            if (mxSockNew(mx_) == 0) {
                --n;
                mxSockNewWaiting(mx_);
            }
            if (mx_->error != kMxOk)
                mxLog(" Error(%d,%d) in mxSockNew()", errno, mx_->error);
        }

        if (!up.open() && !up.connecting()) {
            if (Stopping("Detected Terminate condition - Before attempting to connect to Tuq."))
                return false;
            DecideRoute();
        }

        ServeClients(n);
        TendUpstream();

        if (mx_->mxcfg->onDemand && up.open() && TransactionsAwaitingSwitch(mx_).empty()) {
            mxLog(" ClientDisconnects");
            mxClientClose(mx_);
        }
        return true;
    }

    // A pass woken only by clients that are all refused writes no line of
    // its own, so that a flood of them cannot fill the network log.
    bool TurnedAwayOnly(int n)
    {
        bool onlyListener = n == 1 && mx_->listenSocket != -1 && mx_->readySet.Contains(mx_->listenSocket);
        return onlyListener && !thread_.Terminated() && !mxSockTurnAwayRefused(mx_);
    }

    // A relay that keeps its switch connection makes one whenever none is
    // open, unless every host is passed over (claims then make their own).
    void DecideRoute()
    {
        const MXCFG& cfg = *mx_->mxcfg;
        if (cfg.onDemand)
            return;
        if (!cfg.host[0] && !cfg.host[1] && !cfg.host[2]) {
            claimsGoByModem_ = HandOverConfigured();
            if (claimsGoByModem_)
                mxLog("Set ASYNC flag to TRUE.");
        } else if (ShouldReconnect(mx_)) {
            mxLog("Calling mxClientConnect()");
            HandleConnectProgress(mxClientConnectStart(mx_));
        }
    }

    // The switch connection after the clients were served: the attempt under
    // way goes a step on, claims that wait get one begun, and the claims
    // written leave.
    void TendUpstream()
    {
        MxUpstream& up = mx_->upstream;
        if (up.connecting())
            HandleConnectProgress(mxClientConnectStep(mx_));
        if (!up.open() && !up.connecting() && !WaitingClaims().empty())
            HandleConnectProgress(mxClientConnectStart(mx_));
        // Pending rows go to the journal's writer before their claims leave
        // in one send.
        JournalWake();
        FlushUpstream();
    }

    void HandleConnectProgress(ConnectProgress progress)
    {
        if (progress == ConnectProgress::Connected)
            ForwardWaitingClaims();
        else if (progress == ConnectProgress::Failed)
            AnswerWaitingClaims();
    }

    // The claims read whole that no connection has taken yet, by sequence
    // number: answering one may free others' records.
    std::vector<long> WaitingClaims()
    {
        std::vector<long> waiting;
        for (MXTX* tx : TransactionsAwaitingSwitch(mx_))
            if (tx->state == TxState::Complete)
                waiting.push_back(tx->seqNo);
        return waiting;
    }

    MXTX* StillWaiting(long seqNo)
    {
        auto found = mx_->transactionBySeqNo.find(seqNo);
        if (found == mx_->transactionBySeqNo.end() || found->second->state != TxState::Complete)
            return nullptr;
        return found->second;
    }

    void ForwardWaitingClaims()
    {
        for (long seqNo : WaitingClaims()) {
            if (!mx_->upstream.open())
                return;
            if (MXTX* tx = StillWaiting(seqNo))
                WriteClaim(tx);
        }
    }

    // No host could be reached: the claims that waited for one go by modem
    // where a relay keeping its connection has that route, else get TUQ07.
    void AnswerWaitingClaims()
    {
        mxLog("Returned from mxClientConnect() - Failed");
        if (!mx_->mxcfg->onDemand && HandOverConfigured()) {
            claimsGoByModem_ = true;
            mxLog("Set ASYNC flag to TRUE.");
        }
        if (!claimsGoByModem_)
            ProcessRelayFigures().NoteSwitchUnreachable(NoSwitchReached(mx_->upstream.failure));
        for (long seqNo : WaitingClaims()) {
            MXTX* tx = StillWaiting(seqNo);
            if (!tx)
                continue;
            if (claimsGoByModem_)
                SendViaModem(tx->mxSock, tx);
            else
                AnswerHostUnavailable(tx->mxSock, tx, " Send HostUnavailable to Client(%d)");
        }
    }

    // Answers every claim the switch had taken and closes the upstream;
    // claims not written yet wait for the next connection.
    void AnswerAwaitingAndClose(void (*sender)(MX*, MXTX*))
    {
        for (MXTX* tx : TransactionsAwaitingSwitch(mx_)) {
            if (tx->state != TxState::Forwarded)
                continue;
            MXSOCK* mxSock = tx->mxSock;
            sender(mx_, tx);
            mxTxFree(tx);
            RestartIdleDeadline(mxSock);
        }
        mxClientClose(mx_);
    }

    // Every response that one receive brought in is delivered in this pass.
    void ReadUpstream()
    {
        int rc = 0;
        do {
            rc = mxClientRead(mx_);
            HandleUpstreamRead(rc);
        } while (rc > 0 && mxClientHoldsMore(mx_));
    }

    void HandleUpstreamRead(int rc)
    {
        MxUpstream& up = mx_->upstream;
        if (rc < 0) {
            if (up.reason == MxReason::PeerClosed) {
                mxLog("   CLIENT: Server has apparently disconnected");
                AnswerAwaitingAndClose(mxHostDisconnected);
            } else if (up.reason == MxReason::BadLength) {
                mxLog("   CLIENT: BAD LENGTH on mxClientRead()");
                AnswerAwaitingAndClose(mxHostResponseError);
            } else if (up.reason == MxReason::RefusedByPeer) {
                HandOverAfterRefusal();
            } else {
                mxLog("   CLIENT: mxClientRead Error(%d,%d)", errno, LoggedNumber(up.reason));
                AnswerAwaitingAndClose(mxHostResponseError);
            }
            return;
        }
        if (rc > 0) {
            std::string shown = ClaimLogText(std::string_view(up.data(), static_cast<size_t>(rc)));
            mxLog("    (%ld) RSP(%.*s)", UpstreamSequenceNumber(up.sequence()), Capped(shown), shown.c_str());
            mxLog("Calling mxSockWrite(socket)");
            if (mxSockWrite(mx_) != 0 && mx_->error != kMxUnmatchedResponse)
                mxLog(" Error(%d,%d) in mxSockWrite()", errno, mx_->error);
        }
    }

    // The switch refused us before answering anything, so the claims written
    // on the connection never reached it: they wait again, for the next
    // host:port, as if this one had failed to connect; TUQ07 when no host is
    // left. A claim whose write met the refusal is still waiting.
    void HandOverAfterRefusal()
    {
        mxLog("   CLIENT: Refused by the switch before its first response; trying the next host");
        for (long seqNo : mx_->upstream.unanswered) {
            auto found = mx_->transactionBySeqNo.find(seqNo);
            if (found != mx_->transactionBySeqNo.end())
                found->second->state = TxState::Complete;
        }
        HandleConnectProgress(mxClientConnectNext(mx_));
    }

    void ServeClients(int n)
    {
        for (int i = 0; i < n; ++i) {
            mxLog("DataCount = %d", n - i);
            if (Stopping("Detected Terminate condition - mxSockReady"))
                return;
            mxLog("Calling mxSockReady()");
            MXSOCK* mxSock = mxSockReady(mx_);
            if (!mxSock) {
                if (mx_->error != kMxNoInboundReady)
                    mxLog(" Error(%d,%d) in mxSockReady()", errno, mx_->error);
                return;
            }
            if (Stopping("Detected Terminate condition - Before mxSockRead"))
                return;
            mxLog("Calling mxSockRead()");
            MXTX* tx = nullptr;
            int length = mxSockRead(mx_, mxSock, &tx);
            if (length < 0) {
                ReportReadFailure(mxSock, tx);
                mxSockEndReading(mxSock, tx);
            } else if (length == 0) {
                mxLog("mxSockRead() returned 0");
            } else {
                std::string shown = ClaimLogText(std::string_view(tx->data(), static_cast<size_t>(length)));
                mxLog("  (%d,%ld)REQ(%.*s)", mxSock->socket, tx->seqNo, Capped(shown), shown.c_str());
                if (!RouteClaim(mxSock, tx))
                    return;
            }
        }
    }

    void ReportReadFailure(MXSOCK* mxSock, MXTX* tx)
    {
        MxReason reason = tx ? tx->reason : MxReason::InvalidState;
        if (reason == MxReason::PeerClosed)
            mxLog("    Socket Disconnected(%d)", mxSock->socket);
        else if (reason == MxReason::BadLength)
            mxLog("    Socket Obliterated(%d) (%d,%d) Claim too long(%d)", mxSock->socket, errno,
                  LoggedNumber(reason), tx->dataLength);
        else
            mxLog("    Socket Reset(%d) (%d,%d)", mxSock->socket, errno, LoggedNumber(reason));
    }

    // TUQ07 for the claim. The client may have sent more claims before it
    // read this answer: they are read and answered as this one, and the
    // connection goes only once the client has been quiet for a second.
    void AnswerHostUnavailable(MXSOCK* mxSock, MXTX* tx, const char* line)
    {
        mxLog(line, mxSock->socket);
        mxHostUnavailable(mx_, tx);
        mxTxFree(tx);
        CloseWhenQuiet(mxSock);
    }

    static bool MarkerFilePresent()
    {
        FILE* marker = std::fopen("./mxtuq.down", "r");
        if (!marker)
            return false;
        std::fclose(marker);
        return true;
    }

    // Looked for once per pass, not once per claim: a pass lasts
    // microseconds, and the file's coming or going counts from the next one.
    bool ServiceDown()
    {
        if (!serviceDown_)
            serviceDown_ = MarkerFilePresent();
        return *serviceDown_;
    }

    // Sends a complete claim on its way; false stops serving this pass.
    bool RouteClaim(MXSOCK* mxSock, MXTX* tx)
    {
        if (ServiceDown()) {
            mxLog("    SERVICE IS DOWN(mxtuq.down)");
            AnswerHostUnavailable(mxSock, tx, "    Send HostUnavailable to Client(%d)");
            return true;
        }
        if (claimsGoByModem_) {
            SendViaModem(mxSock, tx);
            return true;
        }
        // Without a connection the claim waits for the one the pass ends with.
        if (!mx_->upstream.open())
            return true;
        if (Stopping("Detected Terminate condition - Before mxClientWrite"))
            return false;
        WriteClaim(tx);
        return true;
    }

    void WriteClaim(MXTX* tx)
    {
        if (mxClientWriteClaim(mx_, tx) != 0) {
            if (tx->reason == MxReason::RefusedByPeer)
                HandOverAfterRefusal();
            else
                AnswerLostUpstream({tx});
        } else if (mxClientUnsentBytes(mx_) >= kFlushBytes) {
            FlushUpstream();
        }
    }

    // Claims could not be written: TUQ07 for them, TUQ02 for every other
    // claim awaiting the switch, and the upstream connection closes.
    void AnswerLostUpstream(const std::vector<MXTX*>& unwritten)
    {
        mxLog(" Lost Client Connection(%d,%d)", errno, mx_->error);
        for (MXTX* tx : unwritten) {
            mxHostUnavailable(mx_, tx);
            mxTxFree(tx);
        }
        AnswerAwaitingAndClose(mxHostDisconnected);
    }

    // Sends the claims written upstream so far in this pass.
    void FlushUpstream()
    {
        std::vector<long> claims;
        if (mxClientFlush(mx_, claims) == 0)
            return;
        std::vector<MXTX*> unwritten;
        for (long seqNo : claims) {
            auto found = mx_->transactionBySeqNo.find(seqNo);
            if (found != mx_->transactionBySeqNo.end())
                unwritten.push_back(found->second);
        }
        AnswerLostUpstream(unwritten);
    }

    void SendViaModem(MXSOCK* mxSock, MXTX* tx)
    {
        mxLog("Calling TapiProcessTx().");
        if (TapiProcessTx(mx_, mxSock) != 0) {
            AnswerHostUnavailable(mxSock, tx, " Send HostUnavailable to Client(%d) for TAPI Send");
            return;
        }
        MxUpstream& up = mx_->upstream;
        std::string shown = ClaimLogText(std::string_view(up.data(), static_cast<size_t>(up.dataLength)));
        mxLog("    (%ld) TAPI RSP(%.*s)", UpstreamSequenceNumber(up.sequence()), Capped(shown), shown.c_str());
        mxLog("Calling mxSockWrite(TAPI)");
        if (mxSockWrite(mx_) != 0 && mx_->error != kMxUnmatchedResponse)
            mxLog(" Error(%d,%d) in mxSockWrite() for TAPI response", errno, mx_->error);
    }

    TMxSockThread& thread_;
    MX* mx_;
    // This pass hands its claims to the modem route (the log's ASYNC flag).
    bool claimsGoByModem_ = false;
    // A restart was asked for: the listener is closed, the claims in flight
    // are being answered.
    bool finishing_ = false;
    std::optional<bool> serviceDown_;  // this pass's look for the marker file
    // The pass before only refused clients (TurnedAwayOnly).
    bool turnedAwayOnly_ = false;
};

void SwitchNetworkLogOn()
{
    if (!GetEnableNetworkDebugMessages())
        return;
    std::string file = GetNetworkDebugFileName();
    if (!file.empty())
        mxLogFile(ToSystemPath(file).c_str());
}

void RunRelay(TMxSockThread& thread)
{
    ProcessRelayFigures().NoteStartFailure("");
    SwitchNetworkLogOn();
    mxLog("________Entry_of_mxtuq_svr()_____________________________");
    if (thread.Terminated()) {
        mxLog("Detected Terminate condition - Before mxOpen");
        return;
    }
    RaiseDescriptorLimit(kWantedDescriptors, mxLog);
    thread.mx = mxOpen();
    if (!thread.mx) {
        mxLog("Error(%d) in mxOpen()", errno);
        if (thread.Terminated()) {
            mxLog("Detected Terminate condition - After mxOpen");
            // A stop request is no failure to report.
            ProcessRelayFigures().NoteStartFailure("");
        } else
            mxLog("Maximum tries(%d) attempted.  Exiting.", 1);
        return;
    }
    if (thread.Callbacks().OnReady) {
        mxLog("Sending notifications that MxSock is ready for transactions.");
        thread.Callbacks().OnReady();
    }

    ServerLoop(thread, thread.mx).Run();

    mxLog("Performing final cleanup.");
    mxShutdown(thread.mx);
    thread.mx = nullptr;
    if (thread.Terminated())
        mxLog("________Normal Exit From mxtuq_svr()_____________________");
    else
        mxLog("________Abnormal Exit From mxtuq_svr()___________________");
}

} // namespace

void mxtuq_svr(TMxSockThread& thread)
{
    try {
        RunRelay(thread);
    } catch (const std::exception& e) {
        mxLog("  Error:  '%s'", e.what());
    } catch (...) {
        mxLog("  Error:  Encountered an unexpected exception of an unknown kind");
    }
    // Whatever ended the loop, the listening socket must not stay bound.
    if (thread.mx) {
        mxShutdown(thread.mx);
        thread.mx = nullptr;
    }
    mxLogFile(nullptr);
}

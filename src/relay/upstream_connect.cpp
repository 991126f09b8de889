#include "relay/upstream_connect.h"

#include "relay/journal_hooks.h"
#include "relay/mx_thread.h"
#include "relay/relay_figures.h"
#include "relay/start_failure.h"
#include "relay/upstream.h"
#include "relay/upstream_tls.h"
#include "base/format_text.h"
#include "base/net_log.h"
#include "base/time_text.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Log lines that differ between the three hosts.
struct HostLines {
    const char* disregard;
    const char* ignorePortA;
    const char* unreachable;
    const char* failedPortA;
    const char* ignorePortB;
    const char* failedPortB;
};

const HostLines hostLines[3] = {
    {"mxClientConnect() Disregard Host1", "mxClientConnect() Ignore Port1A(%s)",
     "mxClientConnect() Failed Host1(%s), It is unreachable", "mxClientConnect() Failed PortA(%d) on Host1(%s)",
     "mxClientConnect() Ignore Port1B(%s)", "mxClientConnect() Failed PortB(%d) on Host1(%s)"},
    {"mxClientConnect() Disregard Host2", "mxClientConnect() Ignore Port2A(%s)",
     " mxClientConnect() Failed Host2(%s), It is unreachable", "mxClientConnect() Failed PortA(%d) on Host2(%s)",
     "mxClientConnect() Ignore Port2B(%s)", "mxClientConnect() Failed Port2B(%d) on Host2(%s)"},
    {"mxClientConnect() Disregard Host3", "mxClientConnect() Ignore Port3A(%s)", nullptr,
     "mxClientConnect() Failed PortA(%d) on Host3(%s)", "mxClientConnect() Ignore Port3B(%s)",
     "mxClientConnect() Failed PortB(%d) on Host3(%s)"},
};

constexpr int kPortA = 0;
constexpr int kPortB = 1;

// What starting or stepping one attempt came to.
enum class AttemptResult {
    Connected,
    Waiting,
    Failed,     // this host:port failed; the series goes on
    Unusable,   // the host cannot be used at all: its port B is not tried
};

bool RunDialUpStep()
{
    TMxSockThread* thread = CurrentMxSockThread();
    if (!thread || !thread->Callbacks().OnEstablishDialUpConnection)
        return true;
    try {
        thread->Callbacks().OnEstablishDialUpConnection();
        return true;
    } catch (const std::exception& e) {
        mxLog("EstablishDialUpConnection failed with Exception '%s'", e.what());
    } catch (...) {
        mxLog("EstablishDialUpConnection failed with Exception '%s'", "unknown exception");
    }
    return false;
}

int PortOf(const MXCFG& cfg, int index, int slot)
{
    return slot == kPortA ? cfg.portA[index] : cfg.portB[index];
}

// "192.0.2.10:6101", "[2001:db8::10]:6101".
std::string HostPort(const MXCFG& cfg, int index, int slot)
{
    const std::string& host = *cfg.host[index];
    const char* format = host.find(':') == std::string::npos ? "%s:%d" : "[%s]:%d";
    return FormatText(format, host.c_str(), PortOf(cfg, index, slot));
}

const std::string& CurrentHost(MX* mx)
{
    return *mx->mxcfg->host[mx->upstream.hostIndex];
}

int CurrentPort(MX* mx)
{
    return PortOf(*mx->mxcfg, mx->upstream.hostIndex, mx->upstream.portSlot);
}

void LogFailedPort(MX* mx)
{
    const HostLines& lines = hostLines[mx->upstream.hostIndex];
    mxLog(mx->upstream.portSlot == kPortA ? lines.failedPortA : lines.failedPortB, CurrentPort(mx),
          CurrentHost(mx).c_str());
}

// The host:port failed: later series pass it over for a while.
void PassOver(MX* mx)
{
    const std::string hostPort = HostPort(*mx->mxcfg, mx->upstream.hostIndex, mx->upstream.portSlot);
    time_t now = time(nullptr);
    time_t until = mx->passOver.NoteFailure(hostPort, now);
    mxLog("mxClientConnect() %s is passed over until %s (%ld seconds)", hostPort.c_str(),
          TimeText(static_cast<int64_t>(until) * 1000, "%H:%M:%S", TimeZone::Local).c_str(),
          static_cast<long>(until - now));
}

void CloseSocketOnly(MX* mx)
{
    MxUpstream& up = mx->upstream;
    if (up.socket != -1) {
        close(up.socket);
        up.socket = -1;
    }
}

// ---------------------------------------------------------------- one attempt

bool TargetUsable(const char* host, int port)
{
    if (!host || !*host) {
        mxLog("mxTryConnect() Error Port(%d), Host not specified", port);
        return false;
    }
    if (std::strlen(host) > kMaxHostNameLength) {
        mxLog("mxTryConnect() Error: Host name of %zu characters refused; at most %d are allowed.",
              std::strlen(host), kMaxHostNameLength);
        return false;
    }
    if (port < 0 || port > 65535) {
        mxLog("mxTryConnect() Error Port(%d) Host(%s)", port, host);
        return false;
    }
    return true;
}

// The end of the time the attempt may take, 0 for none.
time_t AttemptDeadline(MXCFG& cfg)
{
    if (cfg.connectWait < 0) {
        mxLog("mxTryConnect() mx->mxcfg->connectWait(%d)", cfg.connectWait);
        cfg.connectWait = 0;
    }
    return cfg.connectWait >= 1 ? time(nullptr) + cfg.connectWait : 0;
}

// Always non-blocking: the loop steps the connect instead of waiting for it.
AttemptResult OpenUpstreamSocket(MX* mx, const char* host, int port)
{
    MxUpstream& up = mx->upstream;
    SocketAddress address;
    TcpOpenResult opened = OpenTcpSocket(host, port, true, &address, &up.socket);
    if (opened.step == TcpOpenStep::Unresolved) {
        mxLog("mxTryConnect() gethostbyname(%s,%d)", host, opened.error);
        LogResolveError(opened.error, mxLog);
        up.failure = UnresolvedSwitchHost(host);
        return AttemptResult::Unusable;
    }
    if (opened.step == TcpOpenStep::SocketFailed) {
        mxLog("mxTryConnect() client socket() Failed(%d)", opened.error);
        mxErrorMessage(opened.error, mxLog);
        mx->error = kMxUpstreamSocketFailed;
        up.failure = ConnectFailure(up.dialled, opened.error);
        return AttemptResult::Failed;
    }
    if (opened.step == TcpOpenStep::NonBlockingFailed) {
        mxLog("mxTryConnect() Error(%d) setting socket(%d) to non-blocking mode.", opened.error, up.socket);
        mxErrorMessage(opened.error, mxLog);
        CloseSocketOnly(mx);
        return AttemptResult::Failed;
    }
    up.address = address;
    return AttemptResult::Waiting;
}

AttemptResult ConnectFailed(MX* mx, int error)
{
    mxLog("mxTryConnect() Error(%d) on connect()", error);
    mxErrorMessage(error, mxLog);
    mx->error = kMxConnectFailed;
    mx->upstream.failure = ConnectFailure(mx->upstream.dialled, error);
    CloseSocketOnly(mx);
    mxLog("mxTryConnect() Closed bad connection and returning");
    return AttemptResult::Failed;
}

bool TimedOut(MX* mx)
{
    if (!DeadlineReached(mx->upstream.attempt.deadline))
        return false;
    mx->error = kMxTimeout;
    return true;
}

// A new connection starts with no response under way and fresh ciphers.
void ResetUpstreamState(MX* mx)
{
    MxUpstream& up = mx->upstream;
    up.reason = MxReason::None;
    up.readState = UpstreamReadState::Idle;
    up.done = 0;
    up.remaining = 0;
    up.dataLength = 0;
    up.answered = false;
    up.unanswered.clear();
    up.readCipher = NewCipher(mx->mxcfg->outboundCipher);
    up.writeCipher = NewCipher(mx->mxcfg->outboundCipher);
}

AttemptResult UseConnection(MX* mx)
{
    MxUpstream& up = mx->upstream;
    up.attempt.step = AttemptStep::None;
    up.connected = true;
    // Claims of other clients must not wait behind one the switch has not
    // acknowledged yet: with a switch answering in 20 ms, Nagle's algorithm
    // made every claim written meanwhile take 40.
    SetNoDelay(up.socket);
    if (!mx->masterSet.Full())
        mx->masterSet.Add(up.socket);
    ResetUpstreamState(mx);
    const std::string& host = CurrentHost(mx);
    const int port = CurrentPort(mx);
    mx->passOver.NoteSuccess(HostPort(*mx->mxcfg, up.hostIndex, up.portSlot));
    up.route = FormatText("%s:%d %s", host.c_str(), port, up.ssl ? "TLS" : "plain");
    JournalPublishRoute(up.route);
    ProcessRelayFigures().NoteRoute(up.route);
    ProcessRelayFigures().NoteSwitchReached();
    mxLog("mxTryConnect() Success for(%d)(%s), socket(%d)", port, host.c_str(), up.socket);
    return AttemptResult::Connected;
}

AttemptResult StepTls(MX* mx)
{
    MxUpstream& up = mx->upstream;
    int rc = mxSslHandshakeStep(mx, CurrentHost(mx).c_str(), &up.attempt.wantsWrite);
    if (rc == 1)
        return UseConnection(mx);
    if (rc < 0)
        return AttemptResult::Failed;
    if (TimedOut(mx)) {
        mxSslHandshakeTimedOut(mx, CurrentHost(mx).c_str());
        return AttemptResult::Failed;
    }
    return AttemptResult::Waiting;
}

// The TCP connection is made: TLS begins, or the connection is ready.
AttemptResult BeginTls(MX* mx)
{
    MxUpstream& up = mx->upstream;
    if (!mx->mxcfg->certFile)
        return UseConnection(mx);
    if (!mxSslStart(mx, CurrentHost(mx).c_str()))
        return AttemptResult::Failed;
    up.attempt.step = AttemptStep::Tls;
    return StepTls(mx);
}

AttemptResult StepTcp(MX* mx)
{
    MxUpstream& up = mx->upstream;
    pollfd p{up.socket, POLLOUT, 0};
    if (poll(&p, 1, 0) == 1) {
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(up.socket, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0)
            return ConnectFailed(mx, error);
        return BeginTls(mx);
    }
    if (TimedOut(mx)) {
        mxLog("mxTryConnect() Timeout Error from select() (%s)", CurrentHost(mx).c_str());
        up.failure = ConnectTimedOut(up.dialled, mx->mxcfg->connectWait);
        return AttemptResult::Failed;
    }
    return AttemptResult::Waiting;
}

AttemptResult StartAttempt(MX* mx, int index, int slot)
{
    MxUpstream& up = mx->upstream;
    up.hostIndex = index;
    up.portSlot = slot;
    const char* host = mx->mxcfg->host[index]->c_str();
    const int port = PortOf(*mx->mxcfg, index, slot);
    up.dialled = HostPort(*mx->mxcfg, index, slot);
    up.failure.clear();
    if (!TargetUsable(host, port))
        return AttemptResult::Unusable;
    up.attempt.deadline = AttemptDeadline(*mx->mxcfg);
    AttemptResult opened = OpenUpstreamSocket(mx, host, port);
    if (opened != AttemptResult::Waiting)
        return opened;
    if (connect(up.socket, up.address.Get(), up.address.length) == 0)
        return BeginTls(mx);
    int error = errno;
    if (error != EINPROGRESS && error != EWOULDBLOCK)
        return ConnectFailed(mx, error);
    up.attempt.step = AttemptStep::Tcp;
    up.attempt.wantsWrite = true;
    return AttemptResult::Waiting;
}

// Frees what a failed attempt holds; where it stood is kept for the series,
// and why, for the status text.
void EndAttempt(MX* mx)
{
    MxUpstream& up = mx->upstream;
    if (up.failure.empty())
        up.failure = UnnamedConnectFailure(up.dialled);
    if (up.ssl) {
        SSL_free(up.ssl);
        up.ssl = nullptr;
    }
    if (up.sslContext) {
        SSL_CTX_free(up.sslContext);
        up.sslContext = nullptr;
    }
    CloseSocketOnly(mx);
    up.attempt.step = AttemptStep::None;
}

// The attempt failed: its host:port is passed over by the next series.
void GiveUp(MX* mx)
{
    EndAttempt(mx);
    PassOver(mx);
}

// ---------------------------------------------------------------- the series

bool PassedOver(MX* mx, int index, int slot)
{
    MXCFG& cfg = *mx->mxcfg;
    if (mx->upstream.attempt.ignorePassOver || !mx->passOver.PassedOver(HostPort(cfg, index, slot), time(nullptr)))
        return false;
    mxLog("mxClientConnect() %s passed over; trying the next", HostPort(cfg, index, slot).c_str());
    return true;
}

// Every host:port that could be tried is passed over.
bool EveryHostPassedOver(MX* mx)
{
    const MXCFG& cfg = *mx->mxcfg;
    time_t now = time(nullptr);
    bool any = false;
    for (int index = 0; index < 3; ++index) {
        if (!cfg.host[index])
            continue;
        for (int slot : {kPortA, kPortB}) {
            if (PortOf(cfg, index, slot) < 1)
                continue;
            any = true;
            if (!mx->passOver.PassedOver(HostPort(cfg, index, slot), now))
                return false;
        }
    }
    return any;
}

ConnectProgress Progress(AttemptResult result)
{
    return result == AttemptResult::Connected ? ConnectProgress::Connected : ConnectProgress::Waiting;
}

// One port of host index. Port A sets unreachable when it finds the host
// unusable, and port B is then not tried. Connected or Waiting when an
// attempt began, else Failed.
AttemptResult TryPort(MX* mx, int index, int slot, bool* unreachable)
{
    const HostLines& lines = hostLines[index];
    const std::string& host = *mx->mxcfg->host[index];
    if (PortOf(*mx->mxcfg, index, slot) < 1 || (slot == kPortB && *unreachable)) {
        mxLog(slot == kPortA ? lines.ignorePortA : lines.ignorePortB, host.c_str());
        return AttemptResult::Failed;
    }
    if (PassedOver(mx, index, slot))
        return AttemptResult::Failed;
    AttemptResult result = StartAttempt(mx, index, slot);
    if (result == AttemptResult::Connected || result == AttemptResult::Waiting)
        return result;
    GiveUp(mx);
    if (slot == kPortA)
        *unreachable = result == AttemptResult::Unusable;
    if (slot == kPortA && *unreachable && lines.unreachable)
        mxLog(lines.unreachable, host.c_str());
    else
        LogFailedPort(mx);
    return AttemptResult::Failed;
}

// Walks the hosts from index on, starting at slot, until an attempt begins.
ConnectProgress TryFrom(MX* mx, int index, int slot)
{
    const MXCFG& cfg = *mx->mxcfg;
    for (; index < 3; ++index, slot = kPortA) {
        if (!cfg.host[index]) {
            mxLog("%s", hostLines[index].disregard);
            continue;
        }
        bool unreachable = false;
        for (; slot <= kPortB; ++slot) {
            AttemptResult result = TryPort(mx, index, slot, &unreachable);
            if (result != AttemptResult::Failed)
                return Progress(result);
        }
    }
    mxLog("mxClientConnect() Failed Completely");
    return ConnectProgress::Failed;
}

// The attempt under way failed: the series goes on after it.
ConnectProgress TryAfterCurrent(MX* mx)
{
    const int index = mx->upstream.hostIndex;
    return mx->upstream.portSlot == kPortA ? TryFrom(mx, index, kPortB) : TryFrom(mx, index + 1, kPortA);
}

} // namespace

ConnectProgress mxClientConnectStart(MX* mx)
{
    if (!RunDialUpStep())
        return ConnectProgress::Failed;
    mx->upstream.attempt.ignorePassOver = EveryHostPassedOver(mx);
    if (mx->upstream.attempt.ignorePassOver)
        mxLog("mxClientConnect() Every host is passed over; trying them all again");
    return TryFrom(mx, 0, kPortA);
}

ConnectProgress mxClientConnectStep(MX* mx)
{
    MxUpstream& up = mx->upstream;
    up.attempt.ready = false;
    if (!up.connecting())
        return up.open() ? ConnectProgress::Connected : ConnectProgress::Failed;
    AttemptResult result = up.attempt.step == AttemptStep::Tcp ? StepTcp(mx) : StepTls(mx);
    if (result != AttemptResult::Failed)
        return Progress(result);
    GiveUp(mx);
    LogFailedPort(mx);
    return TryAfterCurrent(mx);
}

ConnectProgress mxClientConnectNext(MX* mx)
{
    LogFailedPort(mx);
    PassOver(mx);
    const std::string failed = mx->upstream.route;
    const int index = mx->upstream.hostIndex;
    const int slot = mx->upstream.portSlot;
    mxClientClose(mx);
    ProcessRelayFigures().NoteUpstreamTrouble(failed + " failed; trying the next port or host");
    mx->upstream.attempt.ignorePassOver = false;
    return slot == kPortA ? TryFrom(mx, index, kPortB) : TryFrom(mx, index + 1, kPortA);
}

void mxClientConnectAbandon(MX* mx)
{
    if (mx->upstream.connecting())
        EndAttempt(mx);
}

int mxClientConnect(MX* mx)
{
    if (mx->upstream.open()) {
        mxLog("   mxClientConnect() Client Already Connected");
        mx->error = kMxUpstreamState;
        return 1;
    }
    ConnectProgress progress = mxClientConnectStart(mx);
    while (progress == ConnectProgress::Waiting) {
        if (mxSockShouldTerminate()) {
            mxClientConnectAbandon(mx);
            return -1;
        }
        SocketSet readSet;
        SocketSet writeSet;
        AddConnectWaits(mx, &readSet, &writeSet);
        time_t deadline = mx->upstream.attempt.deadline;
        if (!DeadlineReached(deadline)) {
            int seconds = deadline == 0 ? 1 : static_cast<int>(deadline - time(nullptr));
            WinSelect(&readSet, &writeSet, nullptr, seconds);
        }
        progress = mxClientConnectStep(mx);
    }
    return progress == ConnectProgress::Connected ? 0 : -1;
}

void AddConnectWaits(MX* mx, SocketSet* readSet, SocketSet* writeSet)
{
    const MxUpstream& up = mx->upstream;
    if (!up.connecting())
        return;
    (up.attempt.wantsWrite ? writeSet : readSet)->Add(up.socket);
}

time_t UpstreamWakeTime(MX* mx)
{
    const MxUpstream& up = mx->upstream;
    if (up.connecting())
        return up.attempt.deadline;
    if (up.open() || mx->mxcfg->onDemand)
        return 0;
    return mx->passOver.EarliestEnd(time(nullptr));
}

bool ShouldReconnect(MX* mx)
{
    const MxUpstream& up = mx->upstream;
    return !up.open() && !up.connecting() && !EveryHostPassedOver(mx);
}

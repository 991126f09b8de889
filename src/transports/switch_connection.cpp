/*
 * Connects to the switch through a relay on ApdComPort in Winsock mode, with the modem route as
 * fallback, and exchanges encrypted claims over that connection. ConnectToSwitch picks the route;
 * WinSockConnect starts the relay, lets LocalConnect make up to three timed attempts, and then
 * creates the Twofish encoder and decoder that SocketExchange uses. The port's event handlers only
 * set flags in the shared ControllerState, which each wait loop polls between event pumps, so the
 * flags are cleared before every attempt. SocketExchange sends a plain header with an encrypted
 * body and reads the reply's header and body one byte at a time.
 */
#include "transports/switch_connection.h"

#include "base/claim_error.h"
#include "base/form_view.h"
#include "base/format_text.h"
#include "base/general_log.h"
#include "config/settings.h"
#include "config/settings_predicates.h"
#include "ports/port_ticks.h"
#include "ports/pumped_wait.h"
#include "relay/frames.h"
#include "transports/read_char_timed.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <chrono>

namespace {

// The last claim sequence number, shared by all connections in the process.
long claimSequence = 0;
// How long past its own timer a connect attempt is waited for.
constexpr int kAttemptGraceSeconds = 5;

// The dump of a partial reply, as the log has always shown it.
void DumpPartial(const std::string& bytes)
{
    std::string shown = ClaimLogText(bytes);
    LogDump("  Claim", shown.data(), static_cast<int>(shown.size()));
}

// Every part of the relay's address is needed before an attempt is made.
void RefuseMissingSettings(const std::string& address, const std::string& port, int timeout)
{
    // Both-missing is tested first so one message names both fields.
    if (address.empty() && port.empty())
        throw ClaimError("Specify a Host Name/IP Address and Port Number/Name prior to sending data (Click Options button)");
    if (address.empty())
        throw ClaimError("Specify a Host Name/IP Address prior to sending data (Click Options button)");
    if (port.empty())
        throw ClaimError("Specify a Port Number/Name prior to sending data (Click Options button)");
    // Zero counts as missing, as does any negative timeout.
    if (timeout <= 0)
        throw ClaimError("Specify a connection timeout >= 0 prior to sending data (Click Options button)");
}

} // namespace

long NextClaimSequence()
{
    claimSequence = FollowingSequenceNumber(claimSequence);
    // Advanced before it is returned: after a reset to n, the next claim carries the number that
    // follows n.
    return claimSequence;
}

void SetClaimSequenceForTests(long value)
{
    claimSequence = value;
}

SwitchConnection::SwitchConnection(ControllerState& state, FormView& view, StartRelay startRelay,
                                   QObject* parent)
    : QObject(parent)
    , state_(state)
    , view_(view)
    , startRelay_(std::move(startRelay))
    , modem_(state, view, ApdComPort)
{
    connect(&ApdComPort, &TApdWinsockPort::OnWsConnect, this, &SwitchConnection::ApdComPortWsConnect);
    connect(&ApdComPort, &TApdWinsockPort::OnWsDisconnect, this, &SwitchConnection::ApdComPortWsDisconnect);
    connect(&ApdComPort, &TApdWinsockPort::OnWsError, this, &SwitchConnection::ApdComPortWsError);
    connect(&ApdComPort, &TApdWinsockPort::OnTriggerTimer, this, &SwitchConnection::ApdComPortTriggerTimer);
}

SwitchConnection::~SwitchConnection() = default;

void SwitchConnection::ConnectToSwitch()
{
    // A connect starts with no cancel and fresh outcome flags; connectInProgress lets a modem
    // cancel event set cancelRequested.
    ClearConnectOutcome();
    state_.cancelRequested = false;
    state_.connectInProgress = true;

    if (IsOutboundNetworkConfigured()) {
        try {
            WinSockConnect();
        } catch (const std::exception& socketError) {
            // With TAPI disabled the socket error alone is reported; otherwise the flags are
            // cleared so the modem starts from a blank outcome, and a failing modem reports both
            // errors together.
            if (!GetConnectViaTapi())
                throw ClaimError(socketError.what());
            ClearConnectOutcome();
            try {
                modem_.TapiConnect();
            } catch (const std::exception& modemError) {
                LogMsg("TAPI connection failed with Exception '%s'", modemError.what());
                throw ClaimError(FormatText("Connections failed.  Exceptions...\n\n'%s\n\n%s", socketError.what(),
                                            modemError.what()));
            }
        }
    } else if (GetConnectViaTapi()) {
        try {
            modem_.TapiConnect();
        } catch (const std::exception& modemError) {
            LogMsg("TAPI connection failed with Exception '%s'", modemError.what());
            throw ClaimError(modemError.what());
        }
    } else {
        throw ClaimError("Network and modem connection parameters were not specified");
    }
}

void SwitchConnection::WinSockConnect()
{
    ClearConnectOutcome();

    // The optional dial-up step runs before the relay is started.
    if (dialUpStep_)
        dialUpStep_();

    LogMsg("Calling StartMxSock() from WinSockConnect().");
    // A false from startRelay_ ends the connect before the port is touched.
    if (!startRelay_(true))
        throw ClaimError("Could not establish network connection");
    if (!IsInboundSocketConfigured())
        throw ClaimError("Socket Port data source parameters were not specified");

    try {
        LocalConnect();
    } catch (const std::exception& error) {
        LogMsg("Network connection failed with Exception '%s'", error.what());
        // A failed connect leaves the port closed.
        if (ApdComPort.Open())
            ApdComPort.SetOpen(false);
        throw ClaimError(FormatText("Network connection failed with Exception '%s'", error.what()));
    }

    // Old contexts are dropped first, so each connection gets fresh ones; if the decoder cannot be
    // made, the encoder is dropped too and the port closed, leaving no half-ready connection.
    TwofishEncoder.reset();
    TwofishDecoder.reset();
    TwofishEncoder = CreateTwofishContext(TwofishBlocks);
    if (!TwofishEncoder) {
        ApdComPort.SetOpen(false);
        throw ClaimError("Could not open encryption software to encode buffer.");
    }
    TwofishDecoder = CreateTwofishContext(TwofishBlocks);
    if (!TwofishDecoder) {
        TwofishEncoder.reset();
        ApdComPort.SetOpen(false);
        throw ClaimError("Could not open encryption software to decode buffer.");
    }
}

void SwitchConnection::LocalConnect()
{
    AimPortAtRelay();
    int timeout = GetOutboundConnectTimeout();
    view_.SetStatusText("Connecting to Tuq via Network...");

    ClearConnectOutcome();
    RefuseMissingSettings(ApdComPort.WsAddress(), ApdComPort.WsPort(), timeout);

    // At most three attempts, one second apart, with no delay after the last; a cancel ends them
    // early because AttemptConnect returns true for it.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (AttemptConnect(attempt, timeout))
            break;
        if (attempt < 3)
            DelayTicks(Secs2Ticks(1), true);
    }

    ProcessPendingEvents();
    // The flags decide the outcome: a cancel breaks the loop yet is thrown here as cancelled.
    ThrowUnlessConnected();
}

// The port takes its settings only while closed, so a connection that is
// still up is replaced rather than refused.
void SwitchConnection::AimPortAtRelay()
{
    if (ApdComPort.Open())
        ApdComPort.SetOpen(false);
    ApdComPort.SetDeviceLayer(dlWinsock);
    ApdComPort.SetTapiMode(tmOff);
    ApdComPort.SetWsTelnet(false);
    ApdComPort.SetWsOwnRelay(true);
    std::string address = GetInboundHostName();
    int portNumber = GetInboundPort();
    // Port 0 becomes an empty string, which RefuseMissingSettings then rejects.
    std::string port = portNumber != 0 ? std::to_string(portNumber) : std::string();
    ApdComPort.SetWsAddress(address);
    ApdComPort.SetWsPort(port);
}

void SwitchConnection::ClearConnectOutcome()
{
    // Cleared before each wait because the wait loops stop at any of these flags.
    state_.switchConnected = false;
    state_.switchError = 0;
    state_.connectTimedOut = false;
}

// True when the attempts end here: connected, or cancelled.
bool SwitchConnection::AttemptConnect(int attempt, int timeout)
{
    LogMsg("Connecting to Tuq via Network # %d; Attempt # %d.", 0, attempt);
    ClearConnectOutcome();
    try {
        // Opening the port starts the connect; the trigger fires after timeout seconds in ticks.
        // If either call throws, the trigger is removed before rethrowing.
        ApdComPort.SetOpen(true);
        connectTimerHandle_ = ApdComPort.AddTimerTrigger();
        ApdComPort.SetTimerTrigger(connectTimerHandle_, Secs2Ticks(timeout), true);
    } catch (...) {
        RemoveConnectTrigger();
        throw;
    }
    WaitForAttemptEnd(timeout);
    RemoveConnectTrigger();

    if (state_.cancelRequested)
        return true;
    // Connected counts only with no time-out and no port error; otherwise the port is closed so
    // the next attempt opens it anew.
    if (state_.switchConnected && !state_.connectTimedOut && state_.switchError == 0) {
        LogMsg("Connection established.");
        return true;
    }
    ApdComPort.SetOpen(false);
    return false;
}

void SwitchConnection::ThrowUnlessConnected()
{
    // The checks run in order: cancel, time-out, no connection, then the port error's text, so a
    // connected port with an error still throws that error.
    if (state_.switchConnected && !state_.cancelRequested && state_.switchError == 0) {
        LogMsg("Winsock Connect operation to Tuq complete");
        return;
    }
    if (state_.cancelRequested) {
        LogMsg("Winsock Connect operation to Tuq cancelled");
        throw ClaimError("Winsock connection operation to Tuq cancelled");
    }
    if (state_.connectTimedOut) {
        LogMsg("Winsock connection to Tuq timed out");
        throw ClaimError("Winsock connection to Tuq timed out");
    }
    if (!state_.switchConnected) {
        LogMsg("Winsock did not open port to Tuq");
        throw ClaimError("Winsock connection did not open to Tuq");
    }
    throw ClaimError(PortErrorText(state_.switchError));
}

// The timer trigger bounds the attempt. The wait has a bound of its own a
// little later: a dial that ran after an Exit was seen waiting for ever on a
// trigger that never fired.
void SwitchConnection::WaitForAttemptEnd(int timeout)
{
    // With a 30-second timeout the loop gives up after 35 seconds even if the trigger never fires.
    QDeadlineTimer deadline(std::chrono::seconds(timeout + kAttemptGraceSeconds));
    ProcessPendingEvents();
    while (!state_.switchConnected && !state_.cancelRequested && state_.switchError == 0 && !state_.connectTimedOut) {
        if (deadline.hasExpired()) {
            LogMsg("The connect attempt's timer did not fire; the attempt has timed out.");
            state_.connectTimedOut = true;
            break;
        }
        WaitForEvents(kMaxWaitSliceMs);
    }
}

void SwitchConnection::RemoveConnectTrigger()
{
    if (connectTimerHandle_ == 0)
        return;
    quint16 handle = connectTimerHandle_;
    // Cleared before the port calls, so a late timer event for this handle is ignored by
    // ApdComPortTriggerTimer.
    connectTimerHandle_ = 0;
    if (!ApdComPort.Open())
        return; // the triggers went with the port
    ApdComPort.SetTimerTrigger(handle, 0, false);
    ApdComPort.RemoveTrigger(handle);
}

void SwitchConnection::CloseSocket()
{
    // Only acts in socket mode; a modem call is left to ModemRoute.
    if (!IsSocketMode())
        return;
    if (ApdComPort.Open()) {
        LogMsg("Closing the Winsock connection");
        ApdComPort.SetOpen(false);
    }
    // Dropping both contexts makes the next WinSockConnect create new ones.
    TwofishEncoder.reset();
    TwofishDecoder.reset();
}

int SwitchConnection::SocketExchange(const std::string& claim, std::string& reply)
{
    // Two seconds past the overall timeout; it bounds each byte read, not the whole reply.
    const int wait = GetOutboundOverallTimeout() + 2;
    if (!SendClaim(claim)) {
        reply.clear();
        return -1;
    }
    view_.SetStatusText(view_.StatusText() + "  Awaiting response...");
    LogMsg("Waiting %d seconds (includes %d extra secs) for Response (Header Version and Buffer Length)", wait, 2);

    int length = 0;
    if (!ReadReplyHeader(wait, length, reply) || !ReadReplyBody(wait, length, reply))
        return -1;
    // Only the body is decrypted, in place; the header was read as plain text.
    DecryptBuffer(TwofishDecoder.get(), reply.data(), static_cast<int>(reply.size()));
    LogMsg("Decoded Resp(%d)(%s)", length < 0 ? 0 : length, PrintableClaimText(reply).c_str());
    return 0;
}

bool SwitchConnection::SendClaim(const std::string& claim)
{
    // The sequence number is taken before the cancel check, so a cancelled send still uses one.
    std::string record = BuildClaimHeader(NextClaimSequence(), static_cast<int>(claim.size())) + claim;
    ProcessPendingEvents();
    if (state_.cancelRequested)
        return false;
    std::string shown = record.substr(0, kClaimHeaderSize) + ClaimLogText(claim);
    LogMsg("Socket WriteBuffer(%d)(%s)", static_cast<int>(record.size()), PrintableText(shown).c_str());
    // Only the bytes after the header are encrypted, in place; the log line above shows the record
    // before this.
    EncryptBuffer(TwofishEncoder.get(), record.data() + kClaimHeaderSize,
                  static_cast<int>(record.size()) - kClaimHeaderSize);
    return SendRecord(record);
}

bool SwitchConnection::SendRecord(const std::string& record)
{
    const int overallSize = static_cast<int>(record.size());
    try {
        // lcv is the 1-based position of the next byte to send.
        int lcv = 1;
        while (lcv <= overallSize) {
            int bytesLeft = overallSize - lcv + 1;
            LogMsg("socket_send_buffer() lcv(%d) bytesLeft(%d) OverallSize(%d)", lcv, bytesLeft, overallSize);
            int blockSize = 0;
            do {
                ProcessPendingEvents();
                if (StopRequested())
                    return false;
                // Each block is capped by the output buffer's free space, the bytes left and
                // 65535: a 100000-byte record with room to spare goes as 65535 then 34465 bytes. A
                // stop between blocks abandons the record part-sent.
                blockSize = std::min({ApdComPort.OutBuffFree(), bytesLeft, 65535});
                if (blockSize <= 0)
                    WaitForEvents(kMaxWaitSliceMs); // woken by the bytes leaving
            } while (blockSize <= 0);
            LogMsg("Sending Data, lcv(%d) BlockSize(%d) OverallSize(%d)", lcv, blockSize, overallSize);
            ApdComPort.PutBlock(record.data() + lcv - 1, blockSize);
            lcv += blockSize;
        }
    } catch (const std::exception& error) {
        LogMsg("PutBlock failed with Exception '%s'", error.what());
        return false;
    }
    return true;
}

// A header whose length cannot be read leaves itself as the reply, for the log.
bool SwitchConnection::ReadReplyHeader(int wait, int& length, std::string& reply)
{
    std::string header;
    // Reads exactly kClaimHeaderSize bytes, each within wait seconds.
    bool complete = ReadBytes(kClaimHeaderSize, wait, header, [](char c) {
        LogMsg("Received first header character (0x%.2x).", static_cast<unsigned char>(c));
    });
    if (!complete) {
        int count = static_cast<int>(header.size());
        LogReadEnd("Header data", count);
        LogMsg("  Header(%d)(%.*s)", count, count, header.c_str());
        reply.clear();
        return false;
    }
    LogMsg("Claim Header(%d)(%.*s)", kClaimHeaderSize, kClaimHeaderSize, header.c_str());
    ClaimHeaderFields fields = ParseClaimHeader(header.data());
    // Only version "01" is accepted; the log shows the header's first two characters as the
    // version received.
    if (fields.version != "01") {
        LogMsg("Unsupported record version received (%2.2s).  Expected version (%2.2s)", header.c_str(), "01");
        reply.clear();
        return false;
    }
    if (!fields.lengthValid) {
        LogMsg("Could not convert record length to int.  Exception:  '%s'",
               ("'" + fields.lengthText + "' is not a valid integer value").c_str());
        // An unreadable length keeps the header as the reply; a short header or wrong version
        // leaves the reply empty.
        reply = header;
        return false;
    }
    length = static_cast<int>(fields.bodyLength);
    LogMsg("Extracted record length (%d)", length);
    return true;
}

// A body cut short is left in reply, for the log.
bool SwitchConnection::ReadReplyBody(int wait, int length, std::string& reply)
{
    LogMsg("Reading claim data.");
    reply.clear();
    // Exactly length bytes are read; zero or a negative length gives an empty reply at once.
    bool complete = ReadBytes(length, wait, reply, [](char) { LogMsg("Received first claim character."); });
    if (!complete) {
        LogReadEnd("Claim data", static_cast<int>(reply.size()));
        DumpPartial(reply);
    }
    return complete;
}

bool SwitchConnection::ReadBytes(int count, int wait, std::string& bytes, const std::function<void(char)>& onFirst)
{
    // Appends to whatever bytes already holds; onFirst fires only when the string reaches one
    // byte, so a string passed in non-empty gets no first-byte call.
    while (static_cast<int>(bytes.size()) < count) {
        ProcessPendingEvents();
        char c = 0;
        // A stop, or a byte not arriving within wait seconds, ends the read and leaves the bytes
        // read so far.
        if (StopRequested() || !ReadCharTimed(ApdComPort, wait, c))
            return false;
        bytes += c;
        if (bytes.size() == 1)
            onFirst(c);
    }
    return true;
}

// A cancel or port error that ends the wait is not a time-out.
void SwitchConnection::LogReadEnd(const char* what, int count)
{
    if (StopRequested()) {
        LogMsg("%s received prior to cancel / error (%d)", what, count);
    } else {
        LogMsg("ReadCharTimed() Failed");
        LogMsg("%s received prior to error (%d)", what, count);
    }
}

bool SwitchConnection::ReadCharTimed(TApdWinsockPort& port, int seconds, char& c)
{
    return ::ReadCharTimed(port, seconds, c, state_);
}

void SwitchConnection::ApdComPortWsConnect()
{
    LogMsg("Received Port 'Connect' event from Tuq");
    // Ends WaitForAttemptEnd's wait as a success.
    state_.switchConnected = true;
}

void SwitchConnection::ApdComPortWsDisconnect()
{
    LogMsg("Received Port 'Disconnect' event from Tuq.");
    state_.switchConnected = false;
}

void SwitchConnection::ApdComPortWsError(int errCode)
{
    // switchError ends the wait loops and fails the attempt; SocketErrorReported then tells
    // listeners.
    state_.switchError = static_cast<int16_t>(errCode);
    LogMsg("Received Port Error event from Tuq.  ErrCode = %d", errCode);
    LogMsg("  Port Error Message = '%s'", PortErrorText(errCode).c_str());
    view_.SetStatusText("Received Tuq connection error.");
    emit SocketErrorReported();
}

void SwitchConnection::ApdComPortTriggerTimer(quint16 handle)
{
    // Only the current attempt's trigger counts; handle 0 stands for none.
    if (handle == 0 || handle != connectTimerHandle_)
        return;
    LogMsg("Received Port Trigger Timer event from Tuq (connection timed out)");
    // Ends WaitForAttemptEnd's wait as a time-out.
    state_.connectTimedOut = true;
    view_.SetStatusText("Received Tuq connection time out.");
}

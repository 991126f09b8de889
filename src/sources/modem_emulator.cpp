/*
 * Emulates a dial-up modem on the serial port that faces the pharmacy system. Four packet matchers
 * watch incoming bytes: AT command lines, a "+++" escape, EOT, and STX-framed claims; which of
 * them are armed decides whether the modem is in command mode, dialing or between claims. Dial and
 * hang-up lines are posted through the event queue and handled later, where a dial connects to the
 * switch through the host interface and answers CONNECT and ENQ. Escape, EOT and hang-up close the
 * switch connection, drop DTR and report NO CARRIER. The profile picks the readiness lines, echo
 * default, result codes and reports, and raw bytes gather in received_ until TakeReceived.
 */
#include "sources/modem_emulator.h"

#include "base/control_chars.h"
#include "base/format_text.h"
#include "base/general_log.h"
#include "config/settings.h"
#include "ports/port_errors.h"
#include "ports/port_ticks.h"
#include "ports/pumped_wait.h"

#include <QMetaObject>
#include <QScopeGuard>
#include <cctype>

namespace {

constexpr int kSourceInSize = 8192;
constexpr int kDsrCtsMask = 0x30;

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool IsLetterOrDigit(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

ModemEmulator::ModemEmulator(ClaimSourceHost& host, QObject* parent)
    : QObject(parent)
    , host_(host)
    , modemAtDataPacket_(sourcePort_)
    , modemEscapeDataPacket_(sourcePort_)
    , modemEotDataPacket_(sourcePort_)
    , claimDataPacket_(sourcePort_)
{
    // Fixed before any configuration, because ConfigureSourcePort derives its flow-control
    // thresholds from this size.
    sourcePort_.SetInSize(kSourceInSize);
    // Each matcher starts disabled and, with auto-enable off, must be re-enabled by hand after it
    // fires or times out. The claim end string set here is set again at each connect from the LRC
    // setting.
    SetUpMatcher(modemAtDataPacket_, "AT", ecString, "\r", 90);
    SetUpMatcher(modemEscapeDataPacket_, "+++", 0, "", 364);
    SetUpMatcher(modemEotDataPacket_, std::string(1, kEot), 0, "", 364);
    SetUpMatcher(claimDataPacket_, std::string(1, kStx), ecString, std::string{kEtx, '?'}, 182);

    modemAtDataPacket_.OnStringPacket = [this](TApdDataPacket&, const std::string& data) {
        ModemAtDataPacketStringPacket(data);
    };
    modemAtDataPacket_.OnTimeout = [this](TApdDataPacket&) { ModemAtDataPacketTimeout(); };
    // Escape and EOT share one handler, which tells EOT apart only for its log line by the first
    // byte.
    auto escape = [this](TApdDataPacket&, const std::string& data) {
        ModemEscapeDataPacketStringPacket(data);
    };
    modemEscapeDataPacket_.OnStringPacket = escape;
    modemEotDataPacket_.OnStringPacket = escape;

    connect(&sourcePort_, &TApdWinsockPort::OnTriggerAvail, this,
            &ModemEmulator::SourcePortTriggerAvail);
    connect(&sourcePort_, &TApdWinsockPort::OnTriggerModemStatus, this,
            &ModemEmulator::SourcePortTriggerModemStatus);
    connect(&sourcePort_, &TApdWinsockPort::OnDeviceLost, this, &ModemEmulator::SourcePortDeviceLost);
    // An exception thrown out of any matcher's handler is shown to the user by the host instead of
    // being lost.
    for (TApdDataPacket* matcher : {&modemAtDataPacket_, &modemEscapeDataPacket_,
                                    &modemEotDataPacket_, &claimDataPacket_})
        connect(matcher, &TApdDataPacket::HandlerFailed, this,
                [this](const QString& message) { host_.ShowError(message.toStdString()); });
}

void ModemEmulator::SetUpMatcher(TApdDataPacket& matcher, const std::string& start, int endCond,
                                 const std::string& end, int ticks)
{
    matcher.SetAutoEnable(false);
    matcher.SetIgnoreCase(true);
    matcher.SetIncludeStrings(true);
    matcher.SetStartString(start);
    matcher.SetEndCond(endCond);
    matcher.SetEndString(end);
    matcher.SetTimeOut(ticks);
}

void ModemEmulator::UseProfile(const PharmacyProfile& profile)
{
    profile_ = profile;
    // Each time a profile is applied, echo goes back to that profile's default for a freshly
    // opened port.
    echoEnabled_ = profile.EchoAtOpen();
}

template <typename Work>
void ModemEmulator::Post(Work work)
{
    // Queued, so dial and hang-up run after the matcher callback has returned; any std::exception
    // they throw is shown through the host and does not reach the event loop.
    QMetaObject::invokeMethod(
        this,
        [this, work] {
            try {
                (this->*work)();
            } catch (const std::exception& error) {
                host_.ShowError(error.what());
            }
        },
        Qt::QueuedConnection);
}

// --- The data source's side ---------------------------------------------

void ModemEmulator::ConfigureSourcePort()
{
    sourcePort_.SetComNumber(GetComNumber());
    sourcePort_.SetBaud(GetBaud());
    sourcePort_.SetParity(static_cast<TParity>(GetParity()));
    sourcePort_.SetDataBits(GetDataBits());
    sourcePort_.SetStopBits(GetStopBits());

    THWFlowOptions hardware = 0;
    // Hardware flow is set only when the profile allows it; otherwise the DTR/DSR and RTS/CTS
    // settings are ignored and the flags stay zero.
    if (Profile().HardwareFlowAllowed()) {
        if (GetDtrDsr())
            hardware |= hwfUseDTR | hwfRequireDSR;
        if (GetRtsCts())
            hardware |= hwfUseRTS | hwfRequireCTS;
    }
    sourcePort_.SetHWFlowOptions(hardware);
    const int inSize = sourcePort_.InSize();
    // With the 8192-byte input buffer, flow stops at 7372 bytes and resumes at 819.
    if (hardware != 0) {
        sourcePort_.SetBufferFull(inSize * 9 / 10);
        sourcePort_.SetBufferResume(inSize / 10);
    }

    bool transmit = GetSoftwareTransmit();
    bool receive = GetSoftwareReceive();
    // Both directions give swfBoth, one gives that direction alone, neither gives swfNone.
    sourcePort_.SetSWFlowOptions(transmit && receive ? swfBoth
                                 : transmit          ? swfTransmit
                                 : receive           ? swfReceive
                                                     : swfNone);
    // Runs after the hardware thresholds, so with both flow kinds on the software values win: 6144
    // to stop and 2048 to resume for 8192 bytes.
    if (transmit || receive) {
        sourcePort_.SetBufferFull(inSize * 3 / 4);
        sourcePort_.SetBufferResume(inSize / 4);
    }
    sourcePort_.SetXOnChar(static_cast<unsigned char>(GetXOnChar()));
    sourcePort_.SetXOffChar(static_cast<unsigned char>(GetXOffChar()));
}

void ModemEmulator::OpenSourcePort()
{
    // An already open port is left as it is: no line changes and no matcher re-armed.
    if (sourcePort_.Open()) {
        LogMsg("OpenSourcePort called for already open port.");
        return;
    }
    try {
        LogMsg("OpenSourcePort called.");
        sourcePort_.SetOpen(true);
        PrepareOpenedPort();
        LogMsg("OpenSourcePort successful.");
    } catch (const std::exception& error) {
        LogMsg("OpenSourcePort Exception: '%s'", error.what());
        throw;
    }
}

void ModemEmulator::PrepareOpenedPort()
{
    PharmacyProfile profile = Profile();
    // For profiles that signal readiness on RTS, RTS goes up and DTR down, so the pharmacy sees no
    // carrier until a connect. One profile family also gets a status trigger, whose id is kept so
    // the handler can re-arm it.
    if (profile.RtsIsReadiness()) {
        LogMsg(profile.Number() == 5 ? "Raising serial port RTS to raise pharmacy CTS."
                                     : "Raising serial port RTS to raise pharmacy DSR and CTS.");
        sourcePort_.SetRTS(true);
        DropDtr("Lower serial port DTR to lower pharmacy CD.");
        if (profile.IsMcKesson()) {
            quint16 trigger = sourcePort_.AddStatusTrigger(stModem);
            sourcePort_.SetStatusTrigger(trigger, kDsrCtsMask, true);
            modemStatusTrigger_ = trigger;
        }
    } else {
        LogMsg("Raising serial port DTR.");
        sourcePort_.SetDTR(true);
    }
    // Leaves only the AT matcher armed.
    EnterCommandMode();
}

// Reports failure as false instead of throwing. The profile is re-applied and pending command
// lines and buffered bytes are cleared so nothing from before the reopen is acted on; if preparing
// the lines fails, the port is closed again.
bool ModemEmulator::TryReopenSourcePort()
{
    try {
        ConfigureSourcePort();
        sourcePort_.SetOpen(true);
    } catch (const std::exception&) {
        return false;
    }
    UseProfile(profile_);
    dialCommand_.clear();
    hangupCommand_.clear();
    received_.clear();
    try {
        PrepareOpenedPort();
    } catch (const std::exception& error) {
        LogMsg("OpenSourcePort Exception: '%s'", error.what());
        CloseSourcePort();
        return false;
    }
    return true;
}

std::string ModemEmulator::SourcePortName() const
{
    std::string device;
    try {
        // When the device path cannot be found, the error text goes in its place, so a name is
        // always produced.
        device = sourcePort_.SerialDevicePath();
    } catch (const std::exception& error) {
        device = error.what();
    }
    return FormatText("Serial port COM%d (%s)", sourcePort_.ComNumber(), device.c_str());
}

void ModemEmulator::SourcePortDeviceLost(int errorCode)
{
    // The text is built while the port is still open, then the port is closed before the loss is
    // signalled.
    const std::string text = SourcePortName() + " lost: " + PortErrorText(errorCode);
    CloseSourcePort();
    emit SourcePortLost(QString::fromStdString(text));
}

void ModemEmulator::CloseSourcePort()
{
    try {
        // All matchers are disabled whether or not the port was open.
        for (TApdDataPacket* matcher : {&modemAtDataPacket_, &modemEscapeDataPacket_,
                                        &modemEotDataPacket_, &claimDataPacket_})
            matcher->SetEnabled(false);
        if (sourcePort_.Open()) {
            sourcePort_.SetOpen(false);
            // The port's triggers went with it.
            modemStatusTrigger_ = 0;
        }
    } catch (const std::exception& error) {
        LogMsg("CloseSourcePort Exception: '%s'", error.what());
        throw;
    }
}

// --- Shared endings -------------------------------------------------------

void ModemEmulator::Write(const std::string& bytes)
{
    sourcePort_.PutString(bytes);
}

void ModemEmulator::DropDtr(const char* logLine)
{
    // Does nothing and logs nothing when DTR is already low.
    if (!sourcePort_.DTR())
        return;
    LogMsg("%s", logLine);
    sourcePort_.SetDTR(false);
}

void ModemEmulator::DropRts(const char* logLine)
{
    if (!sourcePort_.RTS())
        return;
    LogMsg("%s", logLine);
    sourcePort_.SetRTS(false);
}

void ModemEmulator::SendNoCarrier()
{
    // Does nothing on a closed port, so failure paths may call it without checking.
    if (!sourcePort_.Open())
        return;
    PharmacyProfile profile = Profile();
    // Only the log text is chosen here; the bytes written always come from the profile's
    // NoCarrierReport.
    if (profile.NumericResultCodes())
        LogMsg("Send NO CARRIER code(3) to serial port.");
    else if (profile.NoCarrierReport().front() == '\r')
        LogMsg("Sending '<Cr><Lf>NO CARRIER<Cr><Lf>' to serial port.");
    else
        LogMsg("Sending 'NO CARRIER' and '+++' to serial port.");
    Write(profile.NoCarrierReport());
}

void ModemEmulator::HangUpWithEot()
{
    if (!sourcePort_.Open())
        return;
    LogMsg("Send EOT to serial port.");
    // EOT goes out before the NO CARRIER report.
    Write(std::string(1, kEot));
    SendNoCarrier();
}

void ModemEmulator::EnterCommandMode()
{
    modemAtDataPacket_.SetEnabled(true);
    modemEscapeDataPacket_.SetEnabled(false);
    modemEotDataPacket_.SetEnabled(false);
    claimDataPacket_.SetEnabled(false);
}

void ModemEmulator::ArmBetweenClaims()
{
    // The escape matcher is left as it was.
    claimDataPacket_.SetEnabled(true);
    modemAtDataPacket_.SetEnabled(true);
    modemEotDataPacket_.SetEnabled(true);
}

void ModemEmulator::ReturnToCommandMode()
{
    if (host_.IsSwitchConnectionOpen())
        host_.CloseSwitchConnection();
    EnterCommandMode();
}

std::string ModemEmulator::TakeReceived()
{
    std::string bytes;
    // Swapping hands over the gathered bytes and leaves received_ empty for the next ones.
    bytes.swap(received_);
    return bytes;
}

// --- Command lines --------------------------------------------------------

void ModemEmulator::ModemAtDataPacketStringPacket(const std::string& data)
{
    LogMsg("ModemAtDataPacketStringPacket(%d) >>>%s<<<", static_cast<int>(data.size()),
           PrintableText(data).c_str());
    // Every received line raises the profile's readiness line if it is down.
    MakePharmacySideReady();
    std::string upper = Upper(data);
    UpdateEcho(upper);

    // The guard is consumed by whatever line comes next: it suppresses at most one ATH and is
    // cleared even when the line is not a hang-up.
    bool guardWasUp = hangupGuard_;
    hangupGuard_ = false;
    size_t dial = upper.find("DT");
    // A dial is a line starting AT with DT at index 2 or later, other than exactly "ATDT;\r".
    // Example: "ATDT123\r" has DT at 2 and is posted as a dial; "ATDT;\r" falls through to an
    // ordinary OK. The original casing is kept for the echo.
    if (upper.rfind("AT", 0) == 0 && dial != std::string::npos && dial >= 2 && upper != "ATDT;\r") {
        LogMsg("  Received Modem ATDT command from serial port.");
        LogVersion();
        dialCommand_ = data;
        LogMsg("Posting a Windows Message to process an ATDT command.");
        Post(&ModemEmulator::ProcessAtdtFromClientSerialPort);
        return;
    }
    // ATH hangs up unless a '1' follows: "ATH\r" and "ATH0\r" hang up, "ATH1\r" gets an ordinary
    // answer.
    bool hangup = upper.rfind("ATH", 0) == 0 && (upper.size() == 3 || upper[3] != '1');
    if (hangup && !guardWasUp) {
        LogMsg("  Received Modem ATH / ATH0 (Hangup) command from serial port.");
        hangupCommand_ = data;
        LogMsg("Posting a Windows Message to process an ATH0 command.");
        Post(&ModemEmulator::ProcessAth0FromClientSerialPort);
        return;
    }
    // ATZ is handled as a hang-up and ignores the guard.
    if (upper.rfind("ATZ", 0) == 0) {
        LogMsg("  Received Modem ATZ (Reset) command from serial port.");
        hangupCommand_ = data;
        LogMsg("Posting a Windows Message to process an ATH0 command.");
        Post(&ModemEmulator::ProcessAth0FromClientSerialPort);
        return;
    }
    AnswerOrdinaryCommand(data);
}

void ModemEmulator::MakePharmacySideReady()
{
    PharmacyProfile profile = Profile();
    // Profile 7 and one profile family signal readiness on RTS; every other profile uses DTR.
    if (profile.Number() == 7) {
        if (!sourcePort_.RTS()) {
            LogMsg("Raising serial port RTS.");
            sourcePort_.SetRTS(true);
        }
    } else if (profile.IsMcKesson()) {
        if (!sourcePort_.RTS()) {
            LogMsg("Raising serial port RTS to raise pharmacy CTS and DSR.");
            sourcePort_.SetRTS(true);
        }
    } else if (!sourcePort_.DTR()) {
        LogMsg("Raising serial port DTR.");
        sourcePort_.SetDTR(true);
    }
}

// ATE0 switches echo off, ATE1 and ATE on; an E after a punctuation
// character changes nothing.
void ModemEmulator::UpdateEcho(const std::string& upper)
{
    // Only the first E counts, and it must follow a letter or digit. Example: "ATE0\r" has E at 2
    // after 'T', so echo goes off; in "AT&E1\r" the E follows '&' and echo is unchanged.
    if (upper.rfind("AT", 0) != 0)
        return;
    size_t e = upper.find('E');
    if (e == std::string::npos || e < 2 || !IsLetterOrDigit(upper[e - 1]))
        return;
    if (e + 1 < upper.size() && upper[e + 1] == '0') {
        LogMsg("  Detected E0; Turning echo OFF");
        echoEnabled_ = false;
    } else {
        LogMsg("  Detected E/E1; Turning echo ON");
        echoEnabled_ = true;
    }
}

void ModemEmulator::EchoCommand(const std::string& line, const char* echoLog, const char* crLfLog)
{
    const char* logLine = nullptr;
    // Echo on writes the line and CRLF; echo off writes a lone CRLF for verbal result codes and
    // nothing for numeric ones. A null log text skips the log line.
    if (echoEnabled_) {
        Write(line + "\r\n");
        logLine = echoLog;
    } else if (!profile_.NumericResultCodes()) {
        Write("\r\n");
        logLine = crLfLog;
    }
    if (logLine)
        LogMsg("%s", logLine);
}

void ModemEmulator::AnswerOrdinaryCommand(const std::string& data)
{
    EchoCommand(data, "  Echoed data back to serial port.", "  Echoed CrLf to serial port.");
    // Re-armed because a matcher stays disabled after it fires.
    modemAtDataPacket_.SetEnabled(true);
    // Profiles with numeric result codes get no OK at all.
    if (!profile_.NumericResultCodes()) {
        Write("OK\r\n");
        LogMsg("Sent an OK to serial port.");
    }
}

// The timed-out matcher has disarmed itself; left so, the modem would stay
// deaf to every command line until the source is reopened.
void ModemEmulator::ModemAtDataPacketTimeout()
{
    LogMsg("ModemAtDataPacketTimeout called");
    modemAtDataPacket_.SetEnabled(true);
}

// --- Dial -----------------------------------------------------------------

void ModemEmulator::ProcessAtdtFromClientSerialPort()
{
    // dialing_ stays set for the whole handler and the scope guard clears it on every exit,
    // including a throw; the escape handler copies it into hungUpWhileDialing_ while messages are
    // processed.
    ControllerState& state = host_.State();
    dialing_ = true;
    hungUpWhileDialing_ = false;
    const auto dialEnded = qScopeGuard([this] { dialing_ = false; });
    try {
        EchoDialCommand();
        // During a dial AT lines are ignored, while escape and EOT stay armed so the pharmacy can
        // abort.
        modemAtDataPacket_.SetEnabled(false);
        modemEscapeDataPacket_.SetEnabled(true);
        modemEotDataPacket_.SetEnabled(true);
        // An open connection that carries an error is closed first, so the dial connects afresh.
        if (host_.IsSwitchConnectionOpen() && state.switchError != 0) {
            LogMsg("Disconnecting from Tuq Network to clear port error...");
            host_.CloseSwitchConnection();
        }
        if (!host_.IsSwitchPortOpen())
            ConnectForDial();
        // Processing messages lets queued port events, such as an escape, run before the result is
        // judged.
        host_.ProcessMessages();
        if (DialEndedByHangUp())
            return;
        // A cancel, a switch error, a missing connection or a closed port each end the dial with
        // NO CARRIER instead of CONNECT.
        if (state.cancelRequested || state.switchError != 0 || !state.switchConnected || !sourcePort_.Open()) {
            ReturnToCommandMode();
            DropDtr();
            SendNoCarrier();
            return;
        }
        ReportConnect();
    } catch (const std::exception& error) {
        // After a hang-up the escape handler has already reported NO CARRIER, so the error ends
        // the dial quietly.
        if (!DialEndedByHangUp())
            EndFailedDial(error.what());
    }
}

bool ModemEmulator::DialEndedByHangUp()
{
    if (!hungUpWhileDialing_)
        return false;
    LogMsg("The pharmacy hung up while its dial was connecting.");
    // Closes a connection that may have been opened after the escape handler ran.
    if (host_.IsSwitchConnectionOpen())
        host_.CloseSwitchConnection();
    return true;
}

void ModemEmulator::EchoDialCommand()
{
    PharmacyProfile profile = Profile();
    if (echoEnabled_) {
        Write(dialCommand_ + "\r\n");
        LogMsg("  Echoed ATDT data back to serial port.");
    } else if (profile.IsMcKesson()) {
        LogMsg("  No Echo for ATDT and PFW system.");
    } else if (profile.CrLfForDialWithoutEcho()) {
        Write("\r\n");
        LogMsg("  Echoed CrLf for ATDT to serial port.");
    }
}

void ModemEmulator::ConnectForDial()
{
    ControllerState& state = host_.State();
    LogMsg("Connecting to Tuq Network for serial port...");
    host_.SetStatusText("Connecting to Tuq Network...");
    // Error and cancel flags are reset before connecting; connectInProgress is cleared whether the
    // connect succeeds or throws.
    state.switchError = 0;
    state.cancelRequested = false;
    host_.ProcessMessages();
    try {
        host_.ConnectToSwitch();
    } catch (...) {
        state.connectInProgress = false;
        throw;
    }
    state.connectInProgress = false;
    host_.SetStatusText("Connected to Tuq Network.");
    LogMsg("Connected to Tuq Network.");
    // The claim end string follows the LRC setting at every connect, so a changed setting applies
    // to the next dial.
    claimDataPacket_.SetEndString(GetLrc() ? std::string{kEtx, '?'} : std::string(1, kEtx));
    claimDataPacket_.SetEnabled(true);
}

void ModemEmulator::ReportConnect()
{
    PharmacyProfile profile = Profile();
    // Except for one profile family, DTR is raised before CONNECT; that family raises it only just
    // before ENQ.
    if (!profile.IsMcKesson() && !sourcePort_.DTR()) {
        LogMsg("Raising serial port DTR.");
        sourcePort_.SetDTR(true);
    }
    const int speed = sourcePort_.Baud();
    Write(profile.ConnectReport(speed));
    // Only the log text depends on the profile number; the bytes come from ConnectReport.
    switch (profile.Number()) {
    case 1: LogMsg("Sent '9Cr' to serial port to signal connect event."); break;
    case 3: LogMsg("Sent 'CONNECT %d/NONE' to serial port.", speed); break;
    case 4: LogMsg("Sent 'CrLfCONNECT 2400 NoECCrLf' to serial port."); break;
    case 5: LogMsg("Sent 'CrLfCONNECT 2400CrLf' to serial port."); break;
    default: LogMsg("Sent 'CONNECT %d' to serial port.", speed); break;
    }

    if (GetEnqHalfSecDelay()) {
        double pause = GetSPEnqPause();
        LogMsg("Pausing for %g seconds before sending ENQ to serial port.", pause);
        PumpedWait(FractionalSecs2Ticks(pause));
    } else {
        LogMsg("No pause before sending ENQ to serial port.");
    }
    if (profile.IsMcKesson())
        sourcePort_.SetDTR(true);
    Write(std::string(1, kEnq));
    LogMsg("Sent ENQ to serial port.");
    // A profile with EnqCount of 2 gets a second ENQ straight after the first.
    if (profile.EnqCount() == 2) {
        Write(std::string(1, kEnq));
        LogMsg("Sent second ENQ to serial port for HCC system.");
    }
}

void ModemEmulator::EndFailedDial(const std::string& error)
{
    ControllerState& state = host_.State();
    LogMsg("Unexpected error while handling modem 'ATDT' command.");
    state.failureCounted = true;
    // The error details are logged only when neither a switch error nor a cancel explains the
    // failure.
    if (state.switchError == 0 && !state.cancelRequested) {
        LogMsg("Unexpected error processing record from serial port.");
        LogMsg("  Error:  '%s'", error.c_str());
    }
    ReturnToCommandMode();
    LogMsg("Dropping serial port DTR.");
    // DTR is set low directly, so this line is logged even when DTR was already down.
    sourcePort_.SetDTR(false);
    // A failure to write NO CARRIER is logged and not rethrown, so a broken port does not turn
    // into a second error.
    try {
        SendNoCarrier();
    } catch (const std::exception& writeError) {
        LogMsg("Could not send the NO CARRIER report:  '%s'", writeError.what());
    }
}

// --- Hang-up, escape, EOT ------------------------------------------------

void ModemEmulator::ProcessAth0FromClientSerialPort()
{
    EchoCommand(hangupCommand_, "  Echoed ATH / ATH0 (Hangup) data back to serial port.",
                "  Sent CrLf for ATH / ATH0 (Hangup) to serial port.");
    if (!profile_.NumericResultCodes()) {
        Write("OK\r\n");
        LogMsg("Sent an OK to serial port.");
    }
    // DTR drop and NO CARRIER follow only when a switch connection was open; otherwise the hang-up
    // is answered with echo and OK alone.
    if (host_.IsSwitchConnectionOpen()) {
        host_.SetStatusText("Closing Tuq Connection for serial port hangup");
        LogMsg("Closing Tuq Connection for serial port hangup");
        host_.CloseSwitchConnection();
        LogMsg("Dropping serial port DTR.");
        sourcePort_.SetDTR(false);
        SendNoCarrier();
    }
    // The AT matcher is re-armed in every case, since it disarmed itself on the match.
    modemAtDataPacket_.SetEnabled(true);
}

void ModemEmulator::ModemEscapeDataPacketStringPacket(const std::string& data)
{
    if (!data.empty() && data.front() == kEot)
        LogMsg("ModemEscapeDataPacketStringPacket >>>[EOT]<<<");
    else
        LogMsg("ModemEscapeDataPacketStringPacket(%d) >>>%s<<<", static_cast<int>(data.size()),
               PrintableText(data).c_str());
    // Marks a hang-up that arrived during a dial, so the dial handler ends without reporting
    // CONNECT.
    hungUpWhileDialing_ = dialing_;
    if (host_.IsSwitchConnectionOpen()) {
        host_.SetStatusText("Closing Tuq Connection for Modem Escape packet");
        host_.CloseSwitchConnection();
    }
    // The escape bytes are echoed as any line would be, but with no log line.
    EchoCommand(data, nullptr, nullptr);
    LogMsg("Dropping serial port DTR.");
    sourcePort_.SetDTR(false);
    SendNoCarrier();
    // The modem ends in command mode with only the AT matcher armed.
    EnterCommandMode();
    host_.SetStatusText("Waiting for next set of claims on serial port.");
}

// --- Port notifications ---------------------------------------------------

void ModemEmulator::SourcePortTriggerAvail(int count)
{
    // Read once per notification, so a setting change applies from the next chunk.
    const bool logRaw = SerialPortLoggingEnabled();
    std::string chunk;
    try {
        // If the buffer empties early, the bytes read so far are still kept.
        for (int i = 0; i < count; ++i)
            chunk += sourcePort_.GetChar();
    } catch (const EBufferIsEmpty&) {
        LogMsg("Undesired EBufferIsEmpty Exception occurred while reading characters");
    }
    received_ += chunk;
    if (logRaw)
        LogMsg("Source Port Data Received (%d)(%s)", count, PrintableClaimText(chunk).c_str());
}

void ModemEmulator::SourcePortTriggerModemStatus()
{
    bool deltaDsr = sourcePort_.DeltaDSR();
    bool deltaCts = sourcePort_.DeltaCTS();
    bool dsr = sourcePort_.DSR();
    bool cts = sourcePort_.CTS();
    LogMsg("Modem Status Change: DeltaDSR(%d) DeltaCTS(%d) DTR(%d) CTS(%d)", deltaDsr, deltaCts,
           dsr, cts);
    PharmacyProfile profile = Profile();
    // Only when DSR and CTS both changed and are both high does one profile family turn echo on.
    if (deltaDsr && deltaCts && dsr && cts) {
        if (profile.IsMcKesson()) {
            LogMsg("DRS and CTS raised; Enabling echo.");
            echoEnabled_ = true;
        }
    } else if (deltaDsr && !deltaCts && cts && profile.IsMcKesson()) {
        if (!dsr) {
            DropDtr("DRS lowered; Lowering serial port DTR to lower pharmacy CD.");
        } else {
            LogMsg("DRS raised; Sending CrLfOKCrLf.");
            Write("\r\nOK\r\n");
        }
    }
    // The trigger is re-armed after each notification, and only while one exists; closing the port
    // sets it to zero.
    if (modemStatusTrigger_ != 0)
        sourcePort_.SetStatusTrigger(modemStatusTrigger_, kDsrCtsMask, true);
}

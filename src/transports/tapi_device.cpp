/*
 * Drives a Hayes modem through one call as a state machine over tsIdle, tsDialing, tsConnected and
 * tsHangingUp. Dial starts an attempt. StartAttempt opens line_ on the serial device and queues
 * the set-up commands, and SendNextCommand sends one command per OK until the dial string goes
 * out. LineAvail splits the modem's output into lines for HandleResult: OK advances, CONNECT hands
 * the open line and any bytes already read to comPort_, and failure codes go to AttemptFailed.
 * AttemptFailed redials through redialTimer_ until maxAttempts_ is used up. Once connected, the
 * call ends through EndCall on carrier loss, device loss or CancelCall.
 */
#include "transports/tapi_device.h"

#include "base/general_log.h"
#include "config/com_ports.h"
#include "config/settings.h"
#include "ports/port_ticks.h"
#include "ports/pumped_wait.h"

#include <algorithm>

namespace {

// The modem's final result codes of a dial, and what each means here.
struct DialResult {
    const char* text;
    int logCode;
    int statusMessage;
};

// Consulted only after the dial string is sent, by whole-line equality; a line not listed is
// ignored and leaves the dial time-out running.
constexpr DialResult kFailedDials[] = {
    {"BUSY", ltapiBusy, tmsBusy},
    {"NO CARRIER", ltapiDialFail, tmsNoConnection},
    {"NO DIALTONE", ltapiDialFail, tmsNoConnection},
    {"NO DIAL TONE", ltapiDialFail, tmsNoConnection},
    {"NO ANSWER", ltapiDialFail, tmsNoConnection},
    {"ERROR", ltapiDialFail, tmsNoConnection},
};

constexpr int kCarrierDetectMask = 0x80;

bool StartsWith(const std::string& text, const char* prefix)
{
    // rfind from position 0 can only match at index 0, so this is a prefix test that never scans
    // the rest of the text.
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

// Both timers are single-shot: commandTimer_ guards one command or the dial, and redialTimer_
// fires StartAttempt once per retry; comPort_'s signals are connected only in Connected.
TApdTapiDevice::TApdTapiDevice(QObject* parent) : QObject(parent)
{
    commandTimer_.setSingleShot(true);
    redialTimer_.setSingleShot(true);
    connect(&commandTimer_, &QTimer::timeout, this, &TApdTapiDevice::CommandTimedOut);
    connect(&redialTimer_, &QTimer::timeout, this, &TApdTapiDevice::StartAttempt);
    connect(&line_, &TApdWinsockPort::OnTriggerAvail, this, &TApdTapiDevice::LineAvail);
    connect(&line_, &TApdWinsockPort::OnDeviceLost, this, &TApdTapiDevice::LineLost);
}

TApdTapiDevice::~TApdTapiDevice() = default;

void TApdTapiDevice::SetTimeouts(int commandMs, int dialMs, int guardMs)
{
    commandMs_ = commandMs;
    dialMs_ = dialMs;
    guardMs_ = guardMs;
}

// The third argument is unused; param1 is the attempt number, the bit rate or the redial wait,
// depending on message.
std::string TApdTapiDevice::TapiStatusMsg(int message, int param1, int)
{
    switch (message) {
    case tmsOpening: return "Opening the modem";
    case tmsDialing: return "Dialing, attempt " + std::to_string(param1);
    case tmsConnected: return "Connected at " + std::to_string(param1) + " bit/s";
    case tmsBusy: return "Line busy";
    case tmsNoConnection: return "No connection";
    case tmsRedial: return "Redialing in " + std::to_string(param1) + " seconds";
    case tmsDropped: return "Call dropped";
    default: return "Unknown call state " + std::to_string(message);
    }
}

void TApdTapiDevice::Status(int message, int param1)
{
    emit OnTapiStatus(false, false, 0, message, param1, 0, 0);
}

// A Dial while a call is dialling, connected or hanging up is ignored without any signal; attempt_
// restarts so maxAttempts_ counts from this call.
void TApdTapiDevice::Dial(const std::string& number)
{
    if (state_ != tsIdle)
        return;
    number_ = number;
    attempt_ = 0;
    state_ = tsDialing;
    emit OnTapiStatus(true, false, 0, tmsOpening, 0, 0, 0);
    emit OnTapiLog(ltapiCallStart);
    StartAttempt();
}

// Returns when a cancel made the device idle before redialTimer_ fired; the cleared buffer and
// dialSent_ keep a previous attempt's result codes out of this one.
void TApdTapiDevice::StartAttempt()
{
    if (state_ != tsDialing)
        return;
    ++attempt_;
    received_.clear();
    dialSent_ = false;
    if (!OpenLine()) {
        AttemptFailed(ltapiDialFail, tmsNoConnection);
        return;
    }
    // With waitForDialTone false the order is ATZ, the init string, ATX3, then the dial: four
    // sends, each after an OK.
    commands_ = {"ATZ", config_.initString};
    if (!config_.waitForDialTone)
        commands_.push_back("ATX3");
    SendNextCommand();
}

bool TApdTapiDevice::OpenLine()
{
    try {
        line_.SetTapiMode(tmOff);
        line_.SetDevicePath(ModemDevicePath(deviceName_));
        line_.SetBaud(config_.speed);
        // Only the exact texts "RtsCts" and "XonXoff" turn flow control on; any other value leaves
        // both off.
        line_.SetHWFlowOptions(config_.flowControl == "RtsCts" ? hwfUseRTS | hwfRequireCTS : 0);
        line_.SetSWFlowOptions(config_.flowControl == "XonXoff" ? swfBoth : swfNone);
        line_.SetDTR(true);
        line_.SetRTS(true);
        line_.SetOpen(true);
        return true;
    } catch (const std::exception& error) {
        LogMsg("Cannot open the modem '%s':  %s", deviceName_.c_str(), error.what());
        return false;
    }
}

// Queued commands each run under commandMs_; the dial string (prefix plus number) runs under the
// longer dialMs_, and dialSent_ switches HandleResult to dial result codes.
void TApdTapiDevice::SendNextCommand()
{
    std::string command;
    if (!commands_.empty()) {
        command = commands_.front();
        commands_.erase(commands_.begin());
        commandTimer_.start(commandMs_);
    } else {
        command = config_.dialPrefix + number_;
        dialSent_ = true;
        emit OnTapiLog(ltapiDial);
        Status(tmsDialing, attempt_);
        commandTimer_.start(dialMs_);
    }
    try {
        line_.PutString(command + "\r");
    } catch (const std::exception& error) {
        LogMsg("Cannot write to the modem:  %s", error.what());
        // AttemptFailed stops the timer started above.
        AttemptFailed(ltapiDialFail, tmsNoConnection);
    }
}

void TApdTapiDevice::LineAvail(int count)
{
    // Bytes are kept in every state so WaitForResult can find OK while hanging up; only dialling
    // parses them into lines.
    received_ += line_.GetBlock(count);
    if (state_ != tsDialing)
        return;
    for (;;) {
        // Example: "\r\nOK\r\nCONNE" yields an empty line (skipped), then "OK", and "CONNE" stays
        // buffered until its line end arrives.
        size_t end = received_.find_first_of("\r\n");
        if (end == std::string::npos)
            return;
        std::string line = received_.substr(0, end);
        size_t next = received_.find_first_not_of("\r\n", end);
        // A connect report ends at its own line end; what follows is data.
        if (StartsWith(line, "CONNECT")) {
            size_t lineEnd = end + 1;
            if (lineEnd < received_.size() && received_[end] == '\r' && received_[lineEnd] == '\n')
                ++lineEnd;
            received_.erase(0, lineEnd);
            HandleResult(line);
            return;
        }
        // Other lines drop every following CR and LF at once; the state check stops parsing once a
        // result ended the attempt or the call.
        received_.erase(0, next == std::string::npos ? received_.size() : next);
        if (!line.empty())
            HandleResult(line);
        if (state_ != tsDialing)
            return;
    }
}

void TApdTapiDevice::HandleResult(const std::string& line)
{
    if (StartsWith(line, "AT"))
        return;  // the modem's echo of our command
    // Before the dial, lines other than OK and ERROR are ignored and the command timer keeps
    // running.
    if (!dialSent_) {
        if (line == "OK")
            SendNextCommand();
        else if (line == "ERROR")
            AttemptFailed(ltapiDialFail, tmsNoConnection);
        return;
    }
    if (StartsWith(line, "CONNECT")) {
        Connected();
        return;
    }
    for (const DialResult& result : kFailedDials) {
        if (line == result.text) {
            AttemptFailed(result.logCode, result.statusMessage);
            return;
        }
    }
}

// The time-out stops first; line_ gives up its open descriptor so comPort_ takes the same open
// modem with the bytes already read, and UniqueConnection keeps a later call from connecting the
// slots twice.
void TApdTapiDevice::Connected()
{
    commandTimer_.stop();
    std::string alreadyRead;
    alreadyRead.swap(received_);
    int fd = line_.DetachLine();
    try {
        comPort_->SetDeviceLayer(dlWin32);
        comPort_->SetTapiMode(tmOn);
        comPort_->AttachTapiLine(fd, alreadyRead);
        comPort_->SetOpen(true);
        carrierTrigger_ = comPort_->AddStatusTrigger(stModem);
        comPort_->SetStatusTrigger(carrierTrigger_, kCarrierDetectMask, true);
        connect(comPort_, &TApdWinsockPort::OnTriggerStatus, this, &TApdTapiDevice::ComPortStatus,
                Qt::UniqueConnection);
        connect(comPort_, &TApdWinsockPort::OnDeviceLost, this, &TApdTapiDevice::ComPortLost,
                Qt::UniqueConnection);
    } catch (const std::exception& error) {
        LogMsg("Cannot hand the modem line over:  %s", error.what());
        AttemptFailed(ltapiDialFail, tmsNoConnection);
        return;
    }
    // The state becomes tsConnected only after the hand-over succeeded; a failure above may still
    // redial.
    state_ = tsConnected;
    emit OnTapiLog(ltapiConnect);
    Status(tmsConnected, comPort_->Baud());
    emit OnTapiPortOpen();
}

void TApdTapiDevice::CommandTimedOut()
{
    LogMsg("The modem did not answer in time.");
    AttemptFailed(ltapiDialFail, tmsNoConnection);
}

void TApdTapiDevice::AttemptFailed(int logCode, int statusMessage)
{
    // Logs and reports in any state, but redials only while dialling. Example with maxAttempts_ 3:
    // attempts 1 and 2 schedule a redial after retryWaitSeconds_ * 1000 ms; after the third the
    // device goes idle and emits OnTapiFail.
    commandTimer_.stop();
    CloseLine();
    emit OnTapiLog(logCode);
    Status(statusMessage);
    if (state_ != tsDialing)
        return;
    if (attempt_ < maxAttempts_) {
        Status(tmsRedial, retryWaitSeconds_);
        redialTimer_.start(retryWaitSeconds_ * 1000);
        return;
    }
    state_ = tsIdle;
    emit OnTapiFail();
    emit OnTapiLog(ltapiCallFinish);
    emit OnTapiStatus(false, true, 0, tmsNoConnection, 0, 0, 0);
}

void TApdTapiDevice::CloseLine()
{
    // A closed line is left alone; DTR drops before close, and errors are only logged.
    if (!line_.Open())
        return;
    try {
        line_.SetDTR(false);
        line_.SetOpen(false);
    } catch (const std::exception& error) {
        LogMsg("Cannot close the modem:  %s", error.what());
    }
}

// Returns true in every state; a connected call is hung up before this returns, because the
// hang-up waits by pumping events.
bool TApdTapiDevice::CancelCall()
{
    switch (state_) {
    case tsIdle:
    case tsHangingUp:
        return true;
    case tsDialing:
        commandTimer_.stop();
        redialTimer_.stop();
        // Any character stops a modem that is dialling.
        try {
            if (line_.Open())
                line_.PutString("\r");
        } catch (const std::exception&) {
        }
        CloseLine();
        state_ = tsIdle;
        emit OnTapiLog(ltapiCancel);
        emit OnTapiLog(ltapiCallFinish);
        emit OnTapiStatus(false, true, 0, tmsDropped, 0, 0, 0);
        return true;
    case tsConnected:
        HangUpConnectedLine();
        return true;
    }
    return true;
}

// Escape to command mode after the guard time, hang up, and drop DTR for
// modems that hang up only on that.
void TApdTapiDevice::HangUpConnectedLine()
{
    state_ = tsHangingUp;
    // -1 when comPort_ is already closed; the escape and ATH0 are then skipped, but EndCall still
    // runs.
    int fd = comPort_->Open() ? comPort_->DetachLine() : -1;
    if (fd >= 0) {
        try {
            line_.SetTapiMode(tmOn);
            line_.AttachTapiLine(fd);
            line_.SetOpen(true);
            received_.clear();
            // Silence for the guard time before "+++", then a wait of guard plus command time for
            // OK; the ATH0 is sent whatever the waits return.
            PumpedWait(FractionalSecs2Ticks(guardMs_ / 1000.0));
            line_.PutString("+++");
            WaitForResult("OK", guardMs_ + commandMs_);
            line_.PutString("ATH0\r");
            WaitForResult("OK", commandMs_);
        } catch (const std::exception& error) {
            LogMsg("Hanging up the modem:  %s", error.what());
        }
        CloseLine();
    }
    EndCall(ltapiDrop);
}

bool TApdTapiDevice::WaitForResult(const std::string& result, int ms)
{
    // Matches the text anywhere in received_, which LineAvail keeps filling while the wait pumps
    // events.
    return PumpedWait(FractionalSecs2Ticks(ms / 1000.0),
                      [&] { return received_.find(result) != std::string::npos; });
}

void TApdTapiDevice::ComPortStatus(quint16 handle)
{
    // Another trigger's handle, or any state but connected, is ignored.
    if (state_ != tsConnected || handle != carrierTrigger_)
        return;
    // With carrier still present the trigger is re-armed, and the call goes on.
    if (comPort_->DCD()) {
        comPort_->SetStatusTrigger(carrierTrigger_, kCarrierDetectMask, true);
        return;
    }
    LogMsg("The modem lost the carrier.");
    // The port closes without an escape or ATH0, since the carrier is already gone.
    state_ = tsHangingUp;
    comPort_->SetOpen(false);
    CloseLine();
    EndCall(ltapiDrop);
}

void TApdTapiDevice::ComPortLost(int errorCode)
{
    if (state_ != tsConnected)
        return;
    LogMsg("The modem device was lost:  %s", PortErrorText(errorCode).c_str());
    state_ = tsHangingUp;
    CloseLine();
    EndCall(ltapiDrop);
}

void TApdTapiDevice::LineLost(int errorCode)
{
    // After the hand-over line_ no longer holds the device, so only a loss while dialling matters
    // here.
    if (state_ != tsDialing)
        return;
    LogMsg("The modem device was lost:  %s", PortErrorText(errorCode).c_str());
    AttemptFailed(ltapiDialFail, tmsNoConnection);
}

void TApdTapiDevice::EndCall(int logCode)
{
    // Cleared so that a late status from the old trigger cannot match.
    carrierTrigger_ = 0;
    if (comPort_->Open())
        comPort_->SetOpen(false);
    state_ = tsIdle;
    emit OnTapiLog(logCode);
    Status(tmsDropped);
    emit OnTapiPortClose();
    emit OnTapiLog(ltapiCallFinish);
    emit OnTapiStatus(false, true, 0, tmsDropped, 0, 0, 0);
}

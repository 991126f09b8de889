/*
 * Runs the data source that feeds claims to the switch: a claim-file timer, a serial line through
 * the modem emulator, or an inbound socket served by a relay thread (MxSock). Send, Cancel,
 * Options and reloads open or close the source, the switch connection and the relay in a fixed
 * order. Every change of the source is published through SetSource with its reason. The relay
 * handle lives in mxThread_ and is freed only on its terminated notification. Starting and
 * stopping the relay spin the event loop in WaitUntil; retries are driven by resumeTimer_, and a
 * lost serial port by reopenTimer_.
 */
#include "app/dispatch_controller.h"

#include "base/claim_error.h"
#include "base/control_chars.h"
#include "base/form_view.h"
#include "base/general_log.h"
#include "app/wait_until.h"
#include "app/options/settings_report.h"
#include "config/log_settings.h"
#include "app/relay_thread_handle.h"
#include "app/user_notifier.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "config/settings_predicates.h"
#include "relay/relay_figures.h"

#include <QCoreApplication>
#include <utility>

namespace {

// Pause between tries to reopen a lost serial source port, also shown to the user in whole seconds
// (5).
constexpr int kReopenIntervalMs = 5000;

}  // namespace

DispatchController::DispatchController(FormView& view, UserNotifier& notifier, QObject* parent)
    : QObject(parent)
    , view_(view)
    , notifier_(notifier)
    , fileSource_(*this)
    , switch_(state_, view, [this](bool wait) { return StartMxSock(wait); })
    , modem_(*this)
    , visa_(*this, modem_)
{
    connect(&switch_, &SwitchConnection::SocketErrorReported, this,
            &DispatchController::OnSwitchSocketError);
    switch_.SetDialUpStep([this] { DialUpBeforeConnect(); });
    // Single-shot: each Wait with resume arms it once, and a retry that fails again arms it anew
    // through its own Wait.
    resumeTimer_.setSingleShot(true);
    connect(&resumeTimer_, &QTimer::timeout, this, [this] {
        LogMsg("Trying again after waiting.");
        SendButtonClick();
    });
    connect(&modem_, &ModemEmulator::SourcePortLost, this, &DispatchController::OnSourcePortLost);
    reopenTimer_.setInterval(kReopenIntervalMs);
    connect(&reopenTimer_, &QTimer::timeout, this, &DispatchController::TryReopenSourcePort);
}

DispatchController::~DispatchController() = default;

// Cleared at every open and Send, so a cancel left by an earlier Cancel does not end a new relay
// start's wait.
void DispatchController::ClearFailureState()
{
    state_.failureCounted = false;
    state_.cancelRequested = false;
    state_.failureCount = 0;
}

bool DispatchController::IsActive() const
{
    // Any handle in mxThread_ counts, even one that is still stopping, as does a pending reopen of
    // a lost serial port.
    return state_.filePassBusy || fileSource_.IsTimerEnabled() || modem_.IsSourcePortOpen() ||
           reopenTimer_.isActive() || mxThread_ != nullptr;
}

void DispatchController::DisableFileTimer()
{
    fileSource_.DisableTimer();
}

bool DispatchController::IsFileTimerEnabled() const
{
    return fileSource_.IsTimerEnabled();
}

bool DispatchController::IsTapiCallActive()
{
    return switch_.Modem().IsCallActive();
}

bool DispatchController::OpenDataSource()
{
    // The version is logged once per controller, on the first open.
    if (!versionLogged_) {
        LogVersion();
        versionLogged_ = true;
    }
    ClearFailureState();
    // An open while something already serves changes nothing and reports success; new settings go
    // through ReloadDataSource.
    if (IsActive())
        return true;
    SetStatusText("");
    // A false return makes SendButtonClick show the prompt to set the Options panel.
    if (!IsConnectionConfigured()) {
        SetStatusText(WithSettingsFileProblem("User input required to configure Network/TAPI/SSL settings!"));
        return false;
    }
    if (!IsDataSourceConfigured()) {
        SetStatusText(WithSettingsFileProblem("User input required to configure input data source!"));
        return false;
    }
    modem_.UseProfile(PharmacyProfile(GetPharmacyConfig()));
    LogMsg("OpenDataSource:  PharmacyConfig=%d", modem_.Profile().Number());

    if (IsDialUpSelected() && GetConnectOnStartup())
        dialUp_.EstablishDialUpConnection();

    // The file source is driven by its timer; this open does not touch the relay.
    if (IsDataSourceFile()) {
        fileSource_.Activate();
        LogMsg("OpenDataSource:  Activated File Data Source timer.");
        SetSource(SourceState::Kind::Open);
        return true;
    }
    if (IsDataSourceSerialPort())
        return OpenSerialDataSource();

    LogMsg("Calling StartMxSock() from OpenDataSource().");
    // true waits for the relay's start notification before the source is called open.
    if (StartMxSock(true)) {
        SetSource(SourceState::Kind::Open);
        return true;
    }
    // The relay's own account of why it did not start follows both texts.
    const std::string reason = ProcessRelayFigures().StartFailure();
    const std::string status = "SSL connection failure -- User input required!";
    SetStatusText(reason.empty() ? status : status + ": " + reason);
    // The settings are complete; the switch or the inbound port is what
    // failed, so the pharmacy's port is opened again after the pause.
    Wait(reason.empty() ? "The relay did not start: no switch host could be reached, or the inbound port is "
                          "in use.  See the network log."
                        : "The relay did not start: " + reason + ".  See the network log.",
         true);
    // True although the relay failed: the resume timer retries, and false would make
    // SendButtonClick add its settings prompt.
    return true;
}

bool DispatchController::OpenSerialDataSource()
{
    // The port is dropped and closed before it is configured and opened, so a port left open
    // earlier is reopened with the current settings; a failed close is only logged.
    modem_.DropDtr();
    try {
        modem_.CloseSourcePort();
    } catch (const std::exception& error) {
        LogMsg("CloseDataSource Exception: '%s'", error.what());
    }
    modem_.ConfigureSourcePort();
    modem_.OpenSourcePort();
    LogMsg("OpenDataSource called for Serial Port Data Source.");
    SetStatusText("Waiting for claim on serial port.");
    SetSource(SourceState::Kind::Open);
    return true;
}

void DispatchController::HangUpSourcePort(const char* operation)
{
    // Each step's exception is logged under the caller's operation name and does not stop the
    // next, so the port is closed even when NO CARRIER cannot be written.
    try {
        modem_.SendNoCarrier();
    } catch (const std::exception& error) {
        LogMsg("%s Exception: '%s'", operation, error.what());
    }
    ProcessMessages();
    try {
        modem_.CloseSourcePort();
    } catch (const std::exception& error) {
        LogMsg("%s Exception: '%s'", operation, error.what());
    }
}

void DispatchController::WriteEot(const char* operation)
{
    try {
        modem_.Write(std::string(1, kEot));
    } catch (const std::exception& error) {
        LogMsg("%s Exception: '%s'", operation, error.what());
    }
}

void DispatchController::CloseDataSource()
{
    LogMsg("CloseDataSource called");
    // The timers stop first, so neither a resume nor a reopen restarts the source while it closes.
    resumeTimer_.stop();
    reopenTimer_.stop();
    DisableFileTimer();
    // The pharmacy side hears the call end: EOT, DTR down, RTS down when the profile asks, then NO
    // CARRIER and close.
    if (modem_.SourcePort().Open()) {
        WriteEot("CloseDataSource");
        modem_.DropDtr();
        if (modem_.Profile().DropsRtsWithCarrier())
            modem_.DropRts("Lowering serial port RTS.");
        HangUpSourcePort("CloseDataSource");
    }
    // The wait means Closed is reported only once the relay has ended.
    if (mxThread_)
        StopMxSock(true);
    SetStatusText("Data source is closed/disabled.");
    SetSource(SourceState::Kind::Closed);
}

void DispatchController::SendButtonClick()
{
    resumeTimer_.stop();
    ClearFailureState();
    DisableFileTimer();
    // True means open or waiting to resume; only false leads to the settings prompt.
    if (OpenDataSourceShowingErrors())
        return;
    std::string message = WithSettingsFileProblem("Set Connection and Data Source parameters in the Options Panel.");
    notifier_.ShowMessage(message);
    WaitForUser(message);
}

// A socket-port relay keeps the settings it started with: it finishes (the
// claims it holds are answered) and the source opens again once it has
// ended. A relay of a claim-file pass or a serial call ends with its work.
void DispatchController::ReloadDataSource()
{
    // With no socket relay to finish, a reload is a fresh Send, which reads the current settings.
    if (!mxThread_ || state_.filePassBusy || modem_.IsSourcePortOpen()) {
        SendButtonClick();
        return;
    }
    // OnRelayTerminated sees this flag and queues the Send once the relay has ended.
    reopenAfterRelay_ = true;
    // A relay already stopping will still send its terminated notification, so nothing more is
    // asked of it.
    if (mxThread_->IsStopping())
        return;
    LogMsg("Restarting MxSock with the new settings once the claims in flight are answered.");
    mxThread_->RequestFinish();
}

void DispatchController::CancelButtonClick(bool fromControl)
{
    LogMsg(fromControl ? "Cancel Button Clicked" : "Cancel operation invoked");
    // This ends a pending relay start's wait and stops OnRelayTerminated from reopening after a
    // reload.
    state_.cancelRequested = true;
    resumeTimer_.stop();
    reopenTimer_.stop();
    SetStatusText("Closing Tuq Connection for Cancel Operation");
    LogMsg("Closing Tuq Connection due to Cancel Operation.");
    CloseSwitchConnection();
    if (IsFileTimerEnabled())
        DisableFileTimer();
    if (modem_.SourcePort().Open()) {
        LogMsg("Closing serial port datasource...");
        LogMsg("Dropping serial port DTR.");
        // Unlike CloseDataSource, DTR and RTS go down before the EOT, and RTS only when the
        // profile drops it on cancel.
        modem_.SourcePort().SetDTR(false);
        if (modem_.Profile().DropsRtsOnCancel()) {
            LogMsg("Dropping serial port RTS.");
            modem_.SourcePort().SetRTS(false);
        }
        LogMsg("Sending EOT, 'NO CARRIER', and '+++' to serial port.");
        WriteEot("CancelButtonClick");
        HangUpSourcePort("CancelButtonClick");
    }
    if (mxThread_)
        StopMxSock(true);
    SetStatusText("Awaiting user input to continue (Cancel button clicked).");
}

void DispatchController::OptionButtonClick(bool fromControl)
{
    // optionsRunning_ is cleared on every way out, including a rethrown exception.
    optionsRunning_ = true;
    LogMsg(fromControl ? "Options Button Clicked." : "Options Button Invoked.");
    // Set before the close, so a relay start under way or a reopen queued by a reload gives up.
    state_.cancelRequested = true;
    DisableFileTimer();
    // The second disable covers a file timer that the processed events turned on again.
    ProcessMessages();
    DisableFileTimer();

    try {
        CloseDataSource();
        if (IsSwitchConnectionOpen() || IsTapiCallActive())
            CloseSwitchConnection();
        ClearFailureState();

        SetStatusText("Displaying Options panel...");
        bool reopened = false;
        // optionsPanel_ returns true for OK; when none is set, the stored settings' problems are
        // shown instead and the outcome counts as Cancel.
        if (optionsPanel_ && optionsPanel_()) {
            LogMsg("Options panel returned 'OK'.");
            LoadLogSettings();
            if (IsConnectionConfigured() && IsDataSourceConfigured()) {
                SetStatusText("");
                OpenDataSourceShowingErrors();
                reopened = true;
            }
        } else {
            if (!optionsPanel_)
                ReportSettingsProblems();
            LogMsg("Options panel returned 'Cancel'.");
        }

        // Checked after either outcome, so an incomplete configuration always ends in a wait
        // rather than an open.
        if (!IsConnectionConfigured() || !IsDataSourceConfigured()) {
            SetStatusText("Connection and data source are not configured properly!");
            WaitForUser("Connection and data source are not configured properly!");
        } else if (!reopened) {
            // Cancelled: the previous settings are resumed.
            SetStatusText("");
            OpenDataSourceShowingErrors();
        }
    } catch (...) {
        optionsRunning_ = false;
        throw;
    }
    optionsRunning_ = false;
    LogMsg("End of Options Button Click action.");
}

bool DispatchController::HasRelayThread() const
{
    return mxThread_ != nullptr;
}

bool DispatchController::IsRelayStarted() const
{
    return mxThread_ && mxThread_->HasStarted();
}

std::optional<std::chrono::steady_clock::time_point> DispatchController::RelayLoopLastPass() const
{
    if (!mxThread_)
        return std::nullopt;
    return mxThread_->LastLoopPass();
}

bool DispatchController::StartMxSock(bool wait)
{
    // A relay still stopping is waited out first, so a new relay never starts beside the old one.
    if (mxThread_ && mxThread_->IsStopping())
        WaitUntil([this] { return mxThread_ == nullptr; }, -1, 250);
    if (mxThread_) {
        LogMsg("MxSock already running.");
        return true;
    }
    // Nothing to relay with no switch host enabled and no socket source; this counts as a
    // successful start.
    if (!GetEnableNetwork1() && !GetEnableNetwork2() && !GetEnableNetwork3() && !IsDataSourceSocketPort())
        return true;

    LogMsg("Creating MxSock thread.");
    std::function<void()> establishDialUp;
    if (IsDialUpSelected())
        establishDialUp = [this] { dialUp_.MxEstablishDialUpConnection(); };
    RelayThreadHandle::SendViaTapi sendViaTapi;
    // The TAPI callback is set only for a socket source with ConnectViaTapi; otherwise it stays
    // empty.
    if (GetConnectViaTapi() && IsDataSourceSocketPort())
        sendViaTapi = [this](const std::string& request, std::string& response) {
            return switch_.Modem().MxSendViaTapi(request, response);
        };
    mxThread_ = std::make_unique<RelayThreadHandle>(establishDialUp, sendViaTapi);
    connect(mxThread_.get(), &RelayThreadHandle::Started, this, &DispatchController::OnRelayStarted);
    connect(mxThread_.get(), &RelayThreadHandle::Terminated, this, &DispatchController::OnRelayTerminated);
    connect(mxThread_.get(), &RelayThreadHandle::Notice, this,
            [this](const std::string& sentence) { notifier_.ShowNotice(sentence); });
    // Listeners learn of the new handle before its thread is started.
    emit RelayThreadChanged();

    LogMsg("Starting MxSock thread.");
    mxThread_->Start();
    if (!wait)
        return true;

    LogMsg("Waiting for MxSock to notify of successful start.");
    // Lets a StopMxSock called from an event handled during the wait abandon the start rather than
    // wait on it.
    relayStartWaiting_ = true;
    relayStartAbandoned_ = false;
    // The wait ends when the handle is gone, the relay started, the user cancelled, or the start
    // was abandoned.
    WaitUntil([this] { return !mxThread_ || mxThread_->HasStarted() || state_.cancelRequested || relayStartAbandoned_; },
              -1, 250);
    relayStartWaiting_ = false;
    if (relayStartAbandoned_) {
        relayStartAbandoned_ = false;
        LogMsg("MxSock was not started.");
        // The abandoned stop is carried out now that relayStartWaiting_ is false again.
        StopMxSock(true);
        return false;
    }
    if (IsRelayStarted()) {
        LogMsg("MxSock successfully started.");
        return true;
    }
    LogMsg("MxSock was not started.");
    return false;
}

void DispatchController::StopMxSock(bool wait)
{
    if (!mxThread_)
        return;
    // A second stop while one is under way returns at once, even when wait is true.
    if (mxThread_->IsStopping()) {
        LogMsg("Still terminating MxSock thread.");
        return;
    }
    if (relayStartWaiting_) {
        // Stopping from inside the start's wait would wait for a thread that
        // waits on the start's notification: the start gives up instead and
        // stops the relay once its wait has ended.
        LogMsg("Abandoning the MxSock start.");
        relayStartAbandoned_ = true;
        return;
    }
    LogMsg("Terminating MxSock thread.");
    // The handle stays in mxThread_ until OnRelayTerminated frees it, which is what the wait below
    // watches.
    mxThread_->RequestTerminate();
    if (!wait)
        return;
    LogMsg("Waiting for MxSock to terminate...");
    WaitUntil([this] { return mxThread_ == nullptr; }, -1, 250);
    LogMsg("After waiting for MxSock to terminate.");
}

void DispatchController::RequestRelayTermination()
{
    if (!mxThread_)
        return;
    // Asks without waiting and without the abandon check of StopMxSock.
    mxThread_->RequestTerminate();
}

void DispatchController::ForgetRelayThread()
{
    // release() gives up ownership, so this controller no longer frees the handle and IsActive no
    // longer counts it.
    if (mxThread_)
        mxThread_.release()->DetachRunaway();
    emit RelayThreadChanged();
}

void DispatchController::OnRelayStarted()
{
    LogMsg("Received MxSock thread started notification.");
}

void DispatchController::OnRelayTerminated()
{
    // The handle is the sender of this notification: free it afterwards.
    if (mxThread_)
        mxThread_.release()->deleteLater();
    emit RelayThreadChanged();
    LogMsg("Received MxSock thread terminated notification.");
    // A socket-port relay that ended by itself leaves nothing serving.
    if (source_.kind == SourceState::Kind::Open && !IsActive() && !reopenAfterRelay_)
        SetSource(SourceState::Kind::Closed, "The relay has stopped.");
    // Cancel, Options or Exit since the reload have the last word.
    if (std::exchange(reopenAfterRelay_, false) && !state_.cancelRequested)
        QMetaObject::invokeMethod(this, &DispatchController::SendButtonClick, Qt::QueuedConnection);
}

void DispatchController::SetStatusText(const std::string& text)
{
    view_.SetStatusText(QString::fromStdString(text));
}

void DispatchController::ProcessMessages()
{
    QCoreApplication::processEvents();
}

bool DispatchController::IsSwitchPortOpen()
{
    return switch_.IsPortOpen();
}

void DispatchController::ConnectToSwitch()
{
    switch_.ConnectToSwitch();
}

int DispatchController::SndBuf(const std::string& claim, std::string& response)
{
    // Every claim is logged with the version, its length and printable text, and checked as NCPDP
    // data with LogMsg receiving the findings.
    LogVersion();
    LogMsg("SndBuf(%d)(%s)", static_cast<int>(claim.size()), PrintableClaimText(claim).c_str());
    CheckNcpdpData(claim.data(), static_cast<int>(claim.size()), LogMsg);
    // The connection's mode picks a socket exchange or a VISA call through the modem, and their
    // int result is passed through.
    if (switch_.IsSocketMode())
        return switch_.SocketExchange(claim, response);
    return switch_.Modem().VisaSendViaModem(claim, response);
}

bool DispatchController::IsSwitchConnectionOpen()
{
    // A relay handle counts as an open connection even before it has started.
    return switch_.IsPortOpen() || mxThread_ != nullptr;
}

void DispatchController::CloseSwitchConnection()
{
    // With nothing open there is no log line and no TAPI call.
    if (!mxThread_ && !switch_.IsPortOpen() && !IsTapiCallActive())
        return;
    LogMsg("Closing connection to Tuq");
    // The socket closes first, then the TAPI call if the port or a call is still up, then the
    // relay.
    switch_.CloseSocket();
    if (switch_.IsPortOpen() || IsTapiCallActive()) {
        LogMsg("Closing the TAPI port");
        if (IsTapiCallActive())
            LogMsg("Calling CancelCall");
        switch_.Modem().CloseCall();
    }
    if (mxThread_)
        StopMxSock(true);
}

void DispatchController::ShowError(const std::string& text)
{
    notifier_.ShowError(text);
}

// The link to the relay failed under a serial call: the pharmacy system
// hears the line drop.
void DispatchController::OnSwitchSocketError()
{
    // Only a serial call has a line to hang up; other sources ignore the error.
    if (!modem_.SourcePort().Open())
        return;
    try {
        modem_.HangUpWithEot();
    } catch (const std::exception& error) {
        LogMsg("Could not tell the serial port of the lost connection:  '%s'", error.what());
    }
    LogMsg("Disconnect from Tuq.");
    CloseSwitchConnection();
}

void DispatchController::DialUpBeforeConnect()
{
    // An established dial-up is left alone; otherwise the relay is stopped, and waited for, before
    // dialling.
    if (!IsDialUpSelected() || dialUp_.IsDialUpConnectionEstablished())
        return;
    StopMxSock(true);
    dialUp_.EstablishDialUpConnection();
}

void DispatchController::OnSourcePortLost(const QString& text)
{
    const std::string line = text.toStdString();
    LogMsg("%s", line.c_str());
    SetStatusText(line);
    notifier_.ShowNotice(line);
    // Waiting, not Closed: the running reopen timer keeps IsActive true, so an open meanwhile
    // starts no second source.
    SetSource(SourceState::Kind::Waiting, line);
    // A claim under way cannot be answered on this line any more.
    if (IsSwitchConnectionOpen())
        CloseSwitchConnection();
    LogMsg("%s: trying to open it again every %d seconds.", modem_.SourcePortName().c_str(),
           kReopenIntervalMs / 1000);
    reopenTimer_.start();
}

void DispatchController::TryReopenSourcePort()
{
    // A failed try leaves the timer running for the next tick.
    if (!modem_.TryReopenSourcePort())
        return;
    reopenTimer_.stop();
    const std::string line = modem_.SourcePortName() + " is back.";
    LogMsg("%s", line.c_str());
    notifier_.ShowNotice(line);
    SetStatusText("Waiting for claim on serial port.");
    SetSource(SourceState::Kind::Open);
}

// Send and Options run from the event loop, where an exception has nowhere
// to go: a source that cannot open (a failed dial) is reported here.
bool DispatchController::OpenDataSourceShowingErrors()
{
    try {
        return OpenDataSource();
    } catch (const std::exception& error) {
        ShowError(error.what());
        WaitForUser(error.what());
        // True, so the Send caller adds no settings prompt over the error already shown.
        return true;
    }
}

// Each failure on its own line, as corvane --check-config prints it; the
// data source and the relay are closed, so the inbound port is tried.
void DispatchController::ReportSettingsProblems()
{
    for (const OptionsFailure& failure : CheckStoredSettings(ListenTest::Open))
        notifier_.ShowMessage(FailureLine(failure));
}

void DispatchController::WaitForUser(const std::string& reason)
{
    // An unattended controller resumes by itself after the pause; otherwise it waits for the user.
    Wait(reason, unattended_);
}

void DispatchController::Wait(const std::string& reason, bool resume)
{
    // The pause is rounded up to whole seconds for the notice: 30500 ms shows 31 and 30000 ms
    // shows 30; 0 means no resume.
    notifier_.ShowWaiting(reason, resume ? (resumePauseMs_ + 999) / 1000 : 0);
    // Restarting the single-shot timer replaces any resume already pending.
    if (resume)
        resumeTimer_.start(resumePauseMs_);
    SetSource(SourceState::Kind::Waiting, reason);
}

void DispatchController::SetSource(SourceState::Kind kind, const std::string& why)
{
    // Every call emits SourceStateChanged, even when the kind has not changed.
    source_ = {kind, why};
    emit SourceStateChanged();
}

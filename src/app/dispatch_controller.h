#pragma once
#include "base/controller_state.h"
#include "sources/claim_source_host.h"
#include "sources/claim_file_source.h"
#include "sources/modem_emulator.h"
#include "sources/visa_exchange.h"
#include "transports/switch_connection.h"
#include "transports/dial_up_connection.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class FormView;
class UserNotifier;
class RelayThreadHandle;

// Where the data source stands, for systemd and --status: open and serving
// claims, waiting (and why), or closed.
struct SourceState {
    enum class Kind { Closed, Open, Waiting };
    Kind kind = Kind::Closed;
    std::string why;
};

// The hub of the main window: opens and closes the configured data source,
// starts and stops the relay from the main window's side, routes each claim
// to the switch connection, and runs Send, Cancel and Options.
class DispatchController : public QObject, public ClaimSourceHost {
    Q_OBJECT
public:
    DispatchController(FormView& view, UserNotifier& notifier, QObject* parent = nullptr);
    ~DispatchController() override;

    bool OpenDataSource();
    void CloseDataSource();

    void SendButtonClick();
    // SIGHUP: the data source starts again with the settings as they are now.
    void ReloadDataSource();
    void CancelButtonClick(bool fromControl);
    void OptionButtonClick(bool fromControl);

    bool StartMxSock(bool wait);
    void StopMxSock(bool wait);
    bool HasRelayThread() const;
    // The relay thread runs and has reported that it serves.
    bool IsRelayStarted() const;
    // The relay loop's last pass while a relay thread runs.
    std::optional<std::chrono::steady_clock::time_point> RelayLoopLastPass() const;
    const SourceState& Source() const { return source_; }
    // Exit's own bounded wait: ask, then forget a thread that did not end.
    void RequestRelayTermination();
    void ForgetRelayThread();

    // The controller has something running: a pass, the timer, the serial
    // port or the relay.
    bool IsActive() const;
    void DisableFileTimer();
    bool IsFileTimerEnabled() const;
    bool IsTapiCallActive();
    bool OptionsRunning() const { return optionsRunning_; }

    // Nobody attends the machine (headless): every wait for the user ends by
    // itself after the pause, as if Send were pressed.
    void SetUnattended(bool unattended) { unattended_ = unattended; }
    void SetResumePause(int milliseconds) { resumePauseMs_ = milliseconds; }
    bool IsResumePending() const { return resumeTimer_.isActive(); }

    // Shows the Options panel modally; true when it closed with OK. Without
    // one (headless), the panel's checks of the stored settings are reported
    // instead and the answer is Cancel.
    using OptionsPanel = std::function<bool()>;
    void SetOptionsPanel(OptionsPanel panel) { optionsPanel_ = std::move(panel); }

    ModemEmulator& Modem() { return modem_; }
    SwitchConnection& Switch() { return switch_; }

    // Dial-up networking: the connection Corvane dialled is hung up when the
    // main window ends; one found up from another program is left up.
    DialUpConnection& DialUp() { return dialUp_; }
    void HangUpDialUpAtExit() { dialUp_.HangUpAtExit(); }

    // ClaimSourceHost
    ControllerState& State() override { return state_; }
    void SetStatusText(const std::string& text) override;
    void ProcessMessages() override;
    bool IsSwitchPortOpen() override;
    void ConnectToSwitch() override;
    int SndBuf(const std::string& claim, std::string& response) override;
    bool IsSwitchConnectionOpen() override;
    void CloseSwitchConnection() override;
    void ShowError(const std::string& text) override;
    void WaitForUser(const std::string& reason) override;

signals:
    void RelayThreadChanged();
    // Told at every open, wait and close, also when the state stays the same
    // (a reload that opened the source again).
    void SourceStateChanged();

private:
    void ClearFailureState();
    bool OpenSerialDataSource();
    // The NO CARRIER report, then the port closes; errors are logged with
    // the operation's name and do not stop the sequence.
    void HangUpSourcePort(const char* operation);
    void WriteEot(const char* operation);
    void OnSwitchSocketError();
    void OnRelayStarted();
    void OnRelayTerminated();
    // Before the socket connect: dial when dial-up is selected and down.
    void DialUpBeforeConnect();
    // Send's and Options' open: an error is shown, and waited out unattended.
    bool OpenDataSourceShowingErrors();
    // Says what Corvane waits for; with resume, Send runs after the pause.
    void Wait(const std::string& reason, bool resume);
    void ReportSettingsProblems();
    // The serial port's device went away: say so, end what used it, and try
    // to open the port again every few seconds.
    void OnSourcePortLost(const QString& text);
    void TryReopenSourcePort();
    void SetSource(SourceState::Kind kind, const std::string& why = {});

    FormView& view_;
    UserNotifier& notifier_;
    ControllerState state_;
    ClaimFileSource fileSource_;
    SwitchConnection switch_;
    ModemEmulator modem_;
    VisaExchange visa_;
    std::unique_ptr<RelayThreadHandle> mxThread_;
    bool versionLogged_ = false;
    bool optionsRunning_ = false;
    // A reload waits for the relay to finish before the source opens again.
    bool reopenAfterRelay_ = false;
    bool unattended_ = false;
    int resumePauseMs_ = 60000;
    QTimer resumeTimer_;
    QTimer reopenTimer_;
    // StartMxSock waits for the relay's start; a stop asked for meanwhile
    // (a hang-up on the line) is left to that wait.
    bool relayStartWaiting_ = false;
    bool relayStartAbandoned_ = false;
    OptionsPanel optionsPanel_;
    SourceState source_;
    DialUpConnection dialUp_{state_, view_, switch_.ApdComPort};
};

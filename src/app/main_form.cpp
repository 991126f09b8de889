/*
 * Holds the main window's behaviour apart from any widget. The constructor restores the window's
 * place, composes the title, sets the tray icon and arms a one-second single-shot timer. When that
 * timer fires, the handler opens the data source, or else leads the user into the options
 * sequence. Clicks, signals and the session end arrive through the public slots, and ExitClick
 * winds the controller down in a fixed order before emitting ExitFinished. Settings errors while
 * reading or storing the window's place are only logged.
 */
#include "app/main_form.h"

#include "base/form_view.h"
#include "base/general_log.h"
#include "config/log_settings.h"
#include "app/wait_until.h"
#include "app/user_notifier.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "relay/security_flag.h"
#include "base/system_path.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <algorithm>

namespace {

const char* const DesignedTitle = "Corvane";

void OpenInViewer(const std::string& path)
{
    // The result of openUrl is ignored.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(ToSystemPath(path))));
}

} // namespace

TFendralForm::TFendralForm(const CommandLine& commandLine, FormView& view,
                           UserNotifier& notifier, QObject* parent)
    : QObject(parent)
    , commandLine_(commandLine)
    , view_(view)
    , notifier_(notifier)
    , controller_(view, notifier)
{
    RestoreGeometry();
    ComposeTitle();
    if (commandLine_.noTrayIcon) {
        LogMsg("Tray Icon is Disabled");
        view_.SetTrayIconShown(false);
    } else {
        view_.SetTrayIconShown(true);
    }

    // The timer is armed here, but it can only fire once the event loop runs, after the window has
    // been wired up.
    startupTimer_.setSingleShot(true);
    startupTimer_.setInterval(1000);
    connect(&startupTimer_, &QTimer::timeout, this, &TFendralForm::StartupTimerTimer);
    startupTimer_.start();
}

TFendralForm::~TFendralForm()
{
    FormDestroy();
    LogMsg("");
    LogMsg("******** Corvane Exited ********");
    LogMsg("");
}

void TFendralForm::RestoreGeometry()
{
    QRect rect(0, 0, DesignedWidth, DesignedHeight);
    bool shown = true;
    bool stored = false;
    try {
        // Only a stored "Height" makes the other stored values count. If any read throws, stored
        // stays false and rect is centered at whatever size it holds by then.
        if (ValueExists(SettingsSection::Main, "Height")) {
            rect = QRect(GetLeft(), GetTop(), GetWidth(DesignedWidth), GetHeight(DesignedHeight));
            shown = GetVisible();
            stored = true;
        }
    } catch (const SettingsError& error) {
        LogMsg("Corvane:  Exception '%s'", error.what());
    }
    QRect area = view_.ScreenArea(rect);
    // The size is cut to the screen area first, so in the clamps below the upper bound is never
    // below the lower one.
    rect.setWidth(std::min(rect.width(), area.width()));
    rect.setHeight(std::min(rect.height(), area.height()));
    // Example: an area at 0,0 of 1920x1080 with a stored 800x600 at x 2500 gives x = clamp(2500,
    // 0, 1120) = 1120.
    if (stored) {
        // A place stored for another screen must not leave the window where
        // the user never finds it.
        rect.moveTo(std::clamp(rect.x(), area.left(), area.right() + 1 - rect.width()),
                    std::clamp(rect.y(), area.top(), area.bottom() + 1 - rect.height()));
    } else {
        // Example: the designed 525x370 on a 1920x1080 area at 0,0 lands at (697, 355), with
        // integer division rounding down.
        rect.moveTo(area.x() + (area.width() - rect.width()) / 2, area.y() + (area.height() - rect.height()) / 2);
    }
    view_.SetGeometry(rect);
    view_.SetShown(shown);
}

void TFendralForm::ComposeTitle()
{
    QString title = DesignedTitle;
    try {
        if (ValueExists(SettingsSection::Main, "MainFormCaption"))
            title = QString::fromStdString(GetMainFormCaption());
    } catch (const SettingsError& error) {
        LogMsg("Corvane:  Exception '%s'", error.what());
    }
    std::string name = GetConfigName();
    if (!name.empty())
        title += " - " + QString::fromStdString(name);
    if (commandLine_.noSecurity) {
        SetSecurityDisabled(true);
        LogMsg("Outbound Security Disabled");
        title += " (NoSecurity)";
    }
    title_ = title;
    view_.SetTitle(title);
}

void TFendralForm::StoreGeometry()
{
    // Headless, there is no window place, and the stored values are left untouched.
    if (!view_.HasWindow())
        return;
    QRect rect = view_.Geometry();
    try {
        SetLeft(rect.x());
        SetTop(rect.y());
        SetWidth(rect.width());
        SetHeight(rect.height());
    } catch (const SettingsError& error) {
        // The window's place is not worth stopping a close or an exit for.
        LogMsg("Store geometry Exception: '%s'", error.what());
    }
}

void TFendralForm::StoreVisibility()
{
    if (!view_.HasWindow())
        return;
    try {
        SetVisible(view_.IsShown());
    } catch (const SettingsError& error) {
        LogMsg("Store geometry Exception: '%s'", error.what());
    }
}

void TFendralForm::StartupTimerTimer()
{
    startupTimer_.stop();
    // main loaded the log settings before any notifier existed and ignored the result; here an
    // error is shown.
    if (std::optional<std::string> error = LoadLogSettings())
        notifier_.ShowError(*error);
    bool opened = false;
    try {
        opened = controller_.OpenDataSource();
    } catch (const std::exception& error) {
        // The error ends the tick, as in any other handler; headless, the
        // open is tried again after the pause.
        notifier_.ShowError(error.what());
        controller_.WaitForUser(error.what());
        return;
    }
    // Only a false result, not an exception, leads into the forced options sequence below.
    if (opened)
        return;
    OpenClick();
    // Options is reported disabled while this sequence runs and enabled again afterwards, even
    // when the sequence throws.
    optionsEnabled_ = false;
    notifier_.ShowMessage(WithSettingsFileProblem("Set Connection and Data Source parameters in the Options Panel."));
    try {
        controller_.OptionButtonClick(false);
    } catch (const std::exception& error) {
        notifier_.ShowError(error.what());
    }
    optionsEnabled_ = true;
}

void TFendralForm::FormClose()
{
    view_.ShowNormalState();
    StoreGeometry();
    view_.SetShown(false);
}

void TFendralForm::OpenClick()
{
    view_.SetShown(true);
}

void TFendralForm::OptionsItemClick()
{
    OpenClick();
    controller_.OptionButtonClick(true);
}

void TFendralForm::OpenDebugFilesButtonClick()
{
    if (GeneralLoggingEnabled())
        OpenInViewer(GeneralLogFileName());
}

void TFendralForm::OpenDebugNetFilesButtonClick()
{
    if (NetworkLoggingEnabled())
        OpenInViewer(NetworkLogFileName());
}

ActionStates TFendralForm::CurrentActionStates()
{
    const ControllerState& state = controller_.State();
    const bool active = controller_.IsActive();
    ActionStates states;
    // Cancel is offered only while work is active and no cancel has been requested yet.
    states.send = !active;
    states.cancel = active && !state.cancelRequested;
    states.options = optionsEnabled_ && !controller_.OptionsRunning();
    states.log = GeneralLoggingEnabled();
    states.netLog = NetworkLoggingEnabled();
    states.claimDirectoryActive = state.filePassBusy || controller_.IsFileTimerEnabled();
    states.serialPortActive = controller_.Modem().IsSourcePortOpen();
    states.socketPortActive = controller_.HasRelayThread();
    return states;
}

void TFendralForm::SessionEnding()
{
    LogMsg("Received Windows WM_QUERYENDSESSION message.");
    ExitClick(false);
}

void TFendralForm::ExitClick(bool fromControl)
{
    LogMsg(fromControl ? "Exit clicked." : "Exit invoked.");
    // ExitStarted is emitted before the slower shutdown steps.
    emit ExitStarted();
    view_.SetStatusText("Exiting...");
    StoreVisibility();

    ControllerState& state = controller_.State();
    // The file timer is disabled both before and after processEvents, so no handler that runs in
    // between leaves it enabled.
    state.cancelRequested = true;
    controller_.DisableFileTimer();
    QCoreApplication::processEvents();
    controller_.DisableFileTimer();

    // The relay is waited for before the data source and the switch connection are closed.
    WaitForRelayOnExit();
    controller_.CloseDataSource();
    if (controller_.IsSwitchConnectionOpen() || controller_.IsTapiCallActive())
        controller_.CloseSwitchConnection();

    // Once shutdown is done, the flags and counters are reset, and the last processEvents handles
    // queued events before ExitFinished ends the loop.
    state.failureCounted = false;
    state.cancelRequested = false;
    state.failureCount = 0;

    QCoreApplication::processEvents();
    emit ExitFinished();
}

void TFendralForm::WaitForRelayOnExit()
{
    if (!controller_.HasRelayThread())
        return;
    LogMsg("Terminating MxSock thread in Exit function.");
    controller_.RequestRelayTermination();
    LogMsg("Waiting 5 seconds for MxSock to terminate...");
    // A relay thread that has not ended by the timeout is forgotten rather than waited for any
    // further.
    bool ended = WaitUntil([this] { return !controller_.HasRelayThread(); }, 5000, 100);
    if (ended) {
        LogMsg("MxSock successfully terminated.");
    } else {
        LogMsg("MxSock failed to terminate.  Ignoring...");
        controller_.ForgetRelayThread();
    }
}

void TFendralForm::FormDestroy()
{
    // Runs from the destructor: the dial-up line is hung up and the window's place is stored one
    // last time.
    controller_.HangUpDialUpAtExit();
    view_.ShowNormalState();
    StoreGeometry();
}

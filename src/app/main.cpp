/*
 * Chooses, from the command line and the environment, one of three kinds of run. It can run a
 * one-shot command that prints and returns a status, hand a second start over to the running
 * instance, or run the form with a window or headless. The read-only commands return before the
 * log settings are loaded and before any lock is taken. A full run goes through the settings file
 * check, the lock, the display choice, the claim journal, and then RunForm, which blocks in the Qt
 * event loop until Exit finishes.
 */
#include "app/command_line.h"
#include "base/general_log.h"
#include "base/journal_stream.h"
#include "base/service_folders.h"
#include "config/log_settings.h"
#include "app/headless_notifier.h"
#include "app/headless_view.h"
#include "app/journal_command.h"
#include "app/journal_notices.h"
#include "app/journal_start.h"
#include "app/log_notices.h"
#include "app/main_form.h"
#include "app/metrics_snapshot.h"
#include "app/options/settings_report.h"
#include "app/service_notifier.h"
#include "app/service_status.h"
#include "app/show_request.h"
#include "app/signal_bridge.h"
#include "app/single_instance.h"
#include "app/status_listener.h"
#include "app/status_telling_view.h"
#include "app/telling_notifier.h"
#include "app/widgets/main_window.h"
#include "app/widgets/message_box_notifier.h"
#include "app/widgets/options_dialog.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "config/settings_listing.h"

#include <QApplication>
#include <QJsonDocument>
#include <QtGlobal>
#include <nettle/version.h>
#include <openssl/crypto.h>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace {

bool IsSet(const char* variable)
{
    const char* value = std::getenv(variable);
    // An empty value counts as unset, so DISPLAY= behaves like no DISPLAY at all.
    return value && *value;
}

// Qt ends the program (abort) when it cannot open the X display it is
// given, so the display is tried here first.
bool XDisplayReachable(const char* name)
{
    // xcb_connect returns a connection object even on failure, so the error is tested and the
    // connection freed in both cases.
    xcb_connection_t* connection = xcb_connect(name, nullptr);
    bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

// True when a window can be shown; an X display that cannot be reached is
// reported on standard error and in the log.
bool DisplayUsable()
{
    // Only X is probed; a chosen Qt platform plugin or a Wayland socket is taken as usable without
    // a check.
    if (IsSet("QT_QPA_PLATFORM") || IsSet("WAYLAND_DISPLAY"))
        return true;
    if (!IsSet("DISPLAY"))
        return false;
    const char* display = std::getenv("DISPLAY");
    if (XDisplayReachable(display))
        return true;
    LogMsg("Cannot reach the display '%s'; running headless.", display);
    WriteStandardErrorLine(LinePriority::Warning,
                           std::string("corvane: cannot reach the display '") + display + "'; running headless");
    return false;
}

// Wires the form to the desktop, the signals and the window, then runs the loop.
int RunForm(QCoreApplication& app, const CommandLine& commandLine, FormView& shownView,
            UserNotifier& shownNotifier, MainWindow* window, std::unique_ptr<ClaimJournal>& journal)
{
    // The telling view and notifier wrap the shown ones and are what the form receives, so the
    // form's status text and errors can be copied to the service objects below.
    StatusTellingView view(shownView);
    TellingNotifier notifier(shownNotifier);
    TFendralForm form(commandLine, view, notifier);
    ServiceNotifier service(form.Controller());
    ServiceStatus status(form.Controller(), window != nullptr);
    view.TellStatusTo([&service, &status](const QString& text) {
        status.NoteStatusText(text);
        service.StatusText(text);
    });
    notifier.TellErrorsTo([&status](const std::string& text) { status.NoteError(text); });
    // The listener gets callbacks rather than objects. Metrics are collected from the controller
    // and the status document is read at the moment of each request.
    StatusListener statusServer([&form] { return MetricsText(CollectMetrics(form.Controller())); },
                                [&status] { return status.Document(); },
                                [&status](const std::string& text) { status.NoteError(text); });
    // Apply is repeated in the reload handler so that the listener follows reloaded settings.
    statusServer.Apply();
    QObject::connect(&form, &TFendralForm::ExitStarted, &service, &ServiceNotifier::Stopping);
    // Both notice objects hook process-wide callbacks in their constructors and unhook them in
    // their destructors. Being declared after the view, notifier and status, they are destroyed
    // before the objects they refer to.
    LogNotices logNotices(view, notifier);
    JournalNotices journalNotices(notifier, [&status](const std::string& text) { status.NoteError(text); });
    // Headless, nobody can press Send.
    form.Controller().SetUnattended(window == nullptr);
    SignalBridge signalBridge;
    // A termination signal takes the same path as Exit, so the loop still ends only through
    // ExitFinished.
    QObject::connect(&signalBridge, &SignalBridge::TerminateRequested, &form, [&form](int signalNumber) {
        LogMsg("Received signal %d.", signalNumber);
        form.ExitClick(false);
    });
    // On a reload, the service notifier hears of it first, then the log settings, claim journal,
    // status listener and data source follow. A log-settings error is shown but does not stop the
    // remaining steps.
    QObject::connect(&signalBridge, &SignalBridge::ReloadRequested, &form,
                     [&form, &notifier, &service, &journal, &statusServer] {
        LogMsg("Received signal to reload the settings.");
        service.Reloading();
        if (std::optional<std::string> error = LoadLogSettings())
            notifier.ShowError(*error);
        ReloadClaimJournal(journal);
        statusServer.Apply();
        form.Controller().ReloadDataSource();
    });
    // exit(), not quit(): quit() first asks every window to close and gives
    // up while one stays visible (the tray icon's does), leaving the program
    // running.
    QObject::connect(&form, &TFendralForm::ExitFinished, &app, [] { QCoreApplication::exit(0); });
    // The listener answers other starts' show and status requests; only with a window is a show
    // request connected to opening it.
    ShowRequestListener requests(GetConfigName(), window != nullptr);
    requests.SetStatusSource([&status] { return status.Document(); });
    if (window) {
        QObject::connect(&requests, &ShowRequestListener::ShowRequested, &form, [&form] { form.OpenClick(); });
        window->Attach(form, notifier);
        form.Controller().SetOptionsPanel([window] { return OptionsDialog(window).Execute(); });
        // The cast holds because window is non-null only when the call comes from RunWindow, whose
        // app is a QApplication.
        auto* guiApp = static_cast<QGuiApplication*>(&app);
        QObject::connect(guiApp, &QGuiApplication::commitDataRequest, &form, &TFendralForm::SessionEnding);
    }
    // Blocks until the ExitFinished handler calls exit; RunForm returns 0 whatever ended the loop.
    app.exec();
    LogMsg("Corvane:  End");
    return 0;
}

// An error while the window is made reaches the standard error box, then
// the program ends as after Exit.
int RunWindow(int& argc, char** argv, const CommandLine& commandLine, std::unique_ptr<ClaimJournal>& journal)
{
    QApplication app(argc, argv);
    // Closing the window only hides it, so the loop must not end when the last window closes; only
    // ExitFinished ends it.
    app.setQuitOnLastWindowClosed(false);
    try {
        MainWindow window;
        MessageBoxNotifier notifier(&window);
        return RunForm(app, commandLine, window, notifier, &window, journal);
    } catch (const std::exception& error) {
        LogMsg("Corvane:  Exception '%s'", error.what());
        // The box has no parent because the window has already been destroyed when the catch runs.
        // The start still ends with status 0.
        MessageBoxNotifier(nullptr).ShowError(error.what());
        LogMsg("Corvane:  End");
    }
    return 0;
}

bool AskToShow(int& argc, char** argv)
{
    // Qt gets an application object only for the duration of this question.
    QCoreApplication app(argc, argv);
    return AskRunningToShow(GetConfigName());
}

// Another Corvane serves the configuration: on a desktop it is asked to show
// its window (0); otherwise, or when it does not answer, this start fails (1).
int EndSecondStart(const SingleInstance& instance, const CommandLine& commandLine, int& argc, char** argv)
{
    // A headless start, an unusable display or an instance that does not answer all lead to status
    // 1. DisplayUsable may also warn about an unreachable X display.
    if (!commandLine.headless && DisplayUsable() && AskToShow(argc, argv)) {
        LogMsg("Corvane:  another Corvane serves this configuration; it shows its window.");
        WriteStandardErrorLine(LinePriority::Info, "corvane: the Corvane already serving the configuration '" +
                                                       GetConfigName() + "' shows its window");
        return 0;
    }
    LogMsg("Corvane:  another Corvane serves this configuration; ending.");
    WriteStandardErrorLine(LinePriority::Error, "corvane: another Corvane already serves the configuration '" +
                                                    GetConfigName() + "' (its lock is '" + instance.lockPath() + "')");
    return 1;
}

// --status: what the Corvane serving the configuration says of itself.
int RunStatus(int& argc, char** argv, bool json)
{
    QCoreApplication app(argc, argv);
    StatusAnswer answer = AskRunningStatus(GetConfigName());
    // The exit status is 1 when the socket refuses this user or the instance does not answer, and
    // 3 when nothing serves the configuration. Otherwise StatusExitCode derives it from the
    // document.
    if (answer.refused) {
        std::fprintf(stderr,
                     "corvane: the Corvane serving the configuration '%s' does not let this user ask it "
                     "(its status socket is its user's and group's)\n",
                     GetConfigName().c_str());
        return 1;
    }
    if (!answer.connected) {
        std::fprintf(stderr, "corvane: no Corvane serves the configuration '%s'\n", GetConfigName().c_str());
        return 3;
    }
    if (!answer.document) {
        std::fprintf(stderr, "corvane: the Corvane serving the configuration '%s' does not answer\n",
                     GetConfigName().c_str());
        return 1;
    }
    if (json)
        std::fputs(QJsonDocument(*answer.document).toJson(QJsonDocument::Indented).constData(), stdout);
    else
        std::fputs(StatusLines(*answer.document).c_str(), stdout);
    return StatusExitCode(*answer.document);
}

// Without a usable lock file Corvane still runs, unguarded, and says so.
void ReportUnusableLock(const SingleInstance& instance)
{
    LogMsg("Cannot use the lock file '%s': %s", instance.lockPath().c_str(), instance.error().c_str());
    WriteStandardErrorLine(LinePriority::Warning,
                           "corvane: cannot use the lock file '" + instance.lockPath() + "': " + instance.error());
}

int RunPrintSettings()
{
    try {
        std::fputs(SettingsInEffect().c_str(), stdout);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvane: %s\n", error.what());
        return 1;
    }
}

// Started on defaults that nobody chose, Corvane would hide the mistake; a
// file spoilt while it runs is reported at each reload instead.
bool SettingsFileReadable()
{
    try {
        // The contents are discarded; only whether the read throws matters.
        ReadSettingsFile(SettingsFilePath());
        return true;
    } catch (const SettingsFileError& error) {
        LogMsg("Corvane:  %s; ending.", error.what());
        WriteStandardErrorLine(LinePriority::Error, std::string("corvane: ") + error.what());
        return false;
    }
}

// --system reaches the system instance of a named configuration; only
// systemd starts that instance, under its own user.
bool SystemSwitchUsable(const CommandLine& commandLine)
{
    // Either failure gives status 2 at the caller. A name is required because the system instance
    // folders are chosen from it.
    if (!commandLine.configName || commandLine.configName->empty()) {
        std::fputs("corvane: --system needs /config NAME, the instance of corvane@NAME\n", stderr);
        return false;
    }
    if (!(commandLine.status || commandLine.journal || commandLine.report || commandLine.checkConfig
          || commandLine.printSettings)) {
        std::fprintf(stderr,
                     "corvane: --system goes with --status, --journal, --report, --check-config or "
                     "--print-settings; systemd starts the service (systemctl start corvane@%s)\n",
                     commandLine.configName->c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    std::vector<std::string> args(argv + 1, argv + argc);
    CommandLine commandLine = ParseCommandLine(args);
    // Status 2 marks a usage error, as does a misused --system below.
    if (commandLine.unknown) {
        std::fprintf(stderr, "corvane: unknown option '%s'\nTry 'corvane --help' for more information.\n",
                     commandLine.unknown->c_str());
        return 2;
    }
    if (commandLine.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (commandLine.version) {
        std::printf("corvane %s\nOpenSSL %s\nQt %s\nNettle %d.%d\n", CORVANE_VERSION,
                    OpenSSL_version(OPENSSL_VERSION_STRING), qVersion(), nettle_version_major(),
                    nettle_version_minor());
        return 0;
    }
    // The configuration name is set before any settings, folders, lock or socket name that uses
    // it.
    if (commandLine.configName)
        SetConfigName(*commandLine.configName);
    if (commandLine.system) {
        if (!SystemSwitchUsable(commandLine))
            return 2;
        UseSystemInstanceFolders(*commandLine.configName);
    }
    // These read-only commands return before the log settings are loaded and before any lock is
    // taken.
    if (commandLine.printSettings)
        return RunPrintSettings();
    if (commandLine.status)
        return RunStatus(argc, argv, commandLine.json);
    if (commandLine.journal || commandLine.report)
        return RunJournalCommand(commandLine, stdout, stderr);
    // An administrator's check leaves the service's logs alone: a log file
    // it made would be root's, and the service could not write it.
    if (!commandLine.system)
        LoadLogSettings();
    // --check-config runs without requiring the settings file to parse first.
    if (commandLine.checkConfig)
        return RunCheckConfig(stdout);
    // A bad settings file ends the start with status 1 before any lock is taken.
    if (!SettingsFileReadable())
        return 1;

    LogMsg("");
    LogMsg("Corvane:  ******** Top of WinMain ********");
    LogMsg("");

    // The lock is checked before the display and the journal, so a second start never opens the
    // journal. An unusable lock is reported and the run continues.
    SingleInstance instance(GetConfigName());
    if (instance.heldElsewhere())
        return EndSecondStart(instance, commandLine, argc, argv);
    if (!instance.error().empty())
        ReportUnusableLock(instance);

    // The same headless flag decides whether the left-pending listing also goes to standard error.
    bool headless = commandLine.headless || !DisplayUsable();
    // The journal is owned here and outlives the event loop; a journal started by a reload is
    // stored through this same pointer.
    std::unique_ptr<ClaimJournal> journal = StartClaimJournal(headless);
    try {
        if (headless) {
            QCoreApplication app(argc, argv);
            HeadlessView view;
            view.EchoStatusToStandardError(true);
            HeadlessNotifier notifier;
            return RunForm(app, commandLine, view, notifier, nullptr, journal);
        }
        return RunWindow(argc, argv, commandLine, journal);
    } catch (const std::exception& error) {
        LogMsg("Corvane:  Exception '%s'", error.what());
        WriteStandardErrorLine(LinePriority::Error, std::string("corvane: ") + error.what());
        LogMsg("Corvane:  End");
    }
    return 0;
}

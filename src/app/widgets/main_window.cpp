/*
 * Builds the main window and its tray icon and wires them to the form. The constructor makes every
 * QAction once; buttons, indicator check boxes and tray menu entries only mirror those actions.
 * Attach binds the actions to the form and its controller, and binds the lamps to their ports.
 * RefreshActions then copies the form's ActionStates onto the actions whenever the event loop goes
 * idle, and the actions pass that on to their widgets through QAction::changed. The FormView
 * overrides map onto plain Qt window calls. Closing the window only asks the form what to do, and
 * minimising it beside a tray icon hides it.
 */
#include "app/widgets/main_window.h"

#include "app/main_form.h"
#include "app/user_notifier.h"
#include "app/widgets/about_box.h"
#include "app/widgets/recent_claims.h"
#include "app/widgets/status_lamps.h"
#include "config/settings.h"
#include "journal/journal_path.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A Qt resource path (the ":/" prefix); the window icon and the tray icon both load it.
const char* const IconPath = ":/icons/corvane.svg";

// The journal the settings name now; none when it is off or unreadable.
std::string JournalToShow()
{
    // A SettingsError while reading the settings gives the same empty path as a journal that is
    // off, so the claims list shows nothing instead of throwing.
    try {
        return ConfiguredJournalPath().value_or(std::string());
    } catch (const SettingsError&) {
        return {};
    }
}

} // namespace

MainWindow::MainWindow()
{
    setWindowIcon(QIcon(IconPath));
    // The actions must exist before BuildContent and BuildTray, because the buttons, boxes and
    // menu read their caption, tool tip and object name when they are made.
    sendAction_ = NewAction("Send", "Initiate the send process.  Necessary after a Cancel.", "Send");
    optionsAction_ = NewAction("Options", "Display Options panel.", "Options");
    cancelAction_ = NewAction("Cancel", "Cancel any pending send operations.", "Cancel");
    closeAction_ = NewAction("Close", "Close this window.  Application continues to run.", "Close");
    aboutAction_ = NewAction("About", "Display the About Box.", "About");
    exitAction_ = NewAction("E&xit", "Exit/close the application.", "Exit");
    logAction_ = NewAction("Log", "Displays non-network log file with Notepad.", "Log");
    netLogAction_ = NewAction("Net Log", "Displays network communications log file with Notepad.", "NetLog");
    claimDirectoryAction_ = NewAction("Claim Data Directory", "", "ClaimDirectory");
    serialPortAction_ = NewAction("Serial Port", "", "SerialPort");
    socketPortAction_ = NewAction("SSL Inbound Port", "", "SocketPort");
    // Checkable, so that the indicator boxes can mirror isChecked; RefreshActions sets these three
    // from the form.
    for (QAction* indicator : {claimDirectoryAction_, serialPortAction_, socketPortAction_})
        indicator->setCheckable(true);
    // A second action with the Options caption, used by the tray menu; RefreshActions enables it
    // together with optionsAction_.
    optionsItem_ = NewAction("Options", "Display Options panel.", "OptionsItem");
    openItem_ = NewAction("Open", "Display the main application window.", "OpenItem");
    // Given the same handler as exitAction_ in Attach; its tool tip is empty.
    exitItem_ = NewAction("Exit", "", "ExitItem");

    setCentralWidget(BuildContent());
    status_ = new QLabel(this);
    status_->setObjectName("status");
    // A stretch of 1 lets the status text take all the room that the permanent today label on the
    // right does not use.
    statusBar()->addWidget(status_, 1);
    // This has to follow BuildContent, which creates recentClaims_.
    statusBar()->addPermanentWidget(recentClaims_->TodayLabel());
    BuildTray();
    // Close needs no form: close() reaches closeEvent, which only emits CloseRequested.
    connect(closeAction_, &QAction::triggered, this, &QWidget::close);
    connect(aboutAction_, &QAction::triggered, this, &MainWindow::AboutButtonClick);
}

// The object name identifies the action, and NewButton and NewIndicator build their widgets' names
// from it; the window owns the action as its parent.
QAction* MainWindow::NewAction(const QString& caption, const QString& toolTip, const char* name)
{
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    action->setToolTip(toolTip);
    return action;
}

// A push button that shows its action: caption, tool tip and enabled state.
QPushButton* MainWindow::NewButton(QAction* action)
{
    auto* button = new QPushButton(action->text(), this);
    // For example, the action "Send" gives the button "SendButton".
    button->setObjectName(action->objectName() + "Button");
    button->setToolTip(action->toolTip());
    connect(button, &QPushButton::clicked, action, &QAction::trigger);
    // QAction::changed fires for any change of the action; only the enabled state is copied, and
    // the caption and tool tip stay as they were when the button was made.
    connect(action, &QAction::changed, button, [button, action] { button->setEnabled(action->isEnabled()); });
    return button;
}

// A check box that only shows its action's checked state; a click runs the
// action, which sets the box back.
QCheckBox* MainWindow::NewIndicator(QAction* action, const QString& caption)
{
    auto* box = new QCheckBox(caption, this);
    // For example, the action "SerialPort" gives "SerialPortBox".
    box->setObjectName(action->objectName() + "Box");
    // A click first flips the box itself. trigger() then toggles the checkable action, changed
    // copies that state to the box, and RefreshActions (connected below) sets the action back from
    // the form. For example, with the serial port active: the click unchecks the box, the action
    // goes unchecked, RefreshActions checks it again, and changed checks the box again.
    connect(box, &QCheckBox::clicked, action, &QAction::trigger);
    connect(action, &QAction::changed, box, [box, action] { box->setChecked(action->isChecked()); });
    connect(action, &QAction::triggered, this, &MainWindow::RefreshActions);
    return box;
}

QWidget* MainWindow::BuildContent()
{
    auto* content = new QWidget(this);
    // Both lamp groups take content as their parent, so they live as long as the central widget
    // does.
    sourceLamps_ = new StatusLampGroup("Client Serial Port Status", content);
    switchLamps_ = new StatusLampGroup("Tuq-Server Port Status", content);

    auto* sources = new QGroupBox("Active Data Sources", content);
    sources->setToolTip("Transactions are accepted on checked data sources.");
    auto* sourceList = new QVBoxLayout(sources);
    sourceList->addWidget(NewIndicator(claimDirectoryAction_, "Claim Data Directory"));
    sourceList->addWidget(NewIndicator(serialPortAction_, "Serial Port"));
    sourceList->addWidget(NewIndicator(socketPortAction_, "Socket Port"));

    auto* logs = new QHBoxLayout;
    logs->addWidget(NewButton(logAction_));
    logs->addWidget(NewButton(netLogAction_));

    auto* version = new QLabel(FileVersionText(), content);
    version->setObjectName("version");

    auto* grid = new QGridLayout;
    grid->addWidget(sourceLamps_, 0, 0);
    grid->addWidget(switchLamps_, 1, 0);
    // The data source box spans rows 0 and 1, beside both lamp groups; column 1 gets all the extra
    // width.
    grid->addWidget(sources, 0, 1, 2, 1);
    grid->addWidget(version, 2, 0);
    grid->addLayout(logs, 2, 1);
    grid->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    // The buttons appear left to right in the order of this list.
    for (QAction* action : {sendAction_, optionsAction_, cancelAction_, closeAction_, aboutAction_, exitAction_})
        buttons->addWidget(NewButton(action));

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(6, 6, 6, 0);
    // RecentClaims receives JournalToShow as a function rather than a path. Its stretch of 1 gives
    // it all the extra height.
    recentClaims_ = new RecentClaims(JournalToShow, content);
    layout->addLayout(grid);
    layout->addWidget(recentClaims_, 1);
    layout->addLayout(buttons);
    return content;
}

void MainWindow::BuildTray()
{
    trayMenu_ = new QMenu(this);
    // This makes the menu show the tool tips that NewAction gave each action.
    trayMenu_->setToolTipsVisible(true);
    trayMenu_->addAction(aboutAction_);
    trayMenu_->addSeparator();
    trayMenu_->addAction(logAction_);
    trayMenu_->addAction(netLogAction_);
    trayMenu_->addAction(optionsItem_);
    trayMenu_->addAction(openItem_);
    trayMenu_->addAction(exitItem_);

    tray_ = new QSystemTrayIcon(QIcon(IconPath), this);
    tray_->setContextMenu(trayMenu_);
    // Only a double click opens the window; any other activation does nothing here.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            emit OpenRequested();
    });
    // The tray's Open item and the double click both emit OpenRequested, which Attach connects to
    // the form's OpenClick.
    connect(openItem_, &QAction::triggered, this, &MainWindow::OpenRequested);
}

// Each call makes its connections anew, so Attach is called once: a second call would run every
// handler twice.
void MainWindow::Attach(TFendralForm& form, UserNotifier& notifier)
{
    form_ = &form;
    notifier_ = &notifier;
    // form_ is cleared when the form goes away, so RefreshActions, which runs at every idle
    // moment, stops reading it.
    connect(&form, &QObject::destroyed, this, [this] { form_ = nullptr; });
    connect(this, &MainWindow::CloseRequested, &form, &TFendralForm::FormClose);
    connect(this, &MainWindow::OpenRequested, &form, &TFendralForm::OpenClick);
    // The handlers below capture this controller and the form by reference.
    DispatchController& controller = form.Controller();
    RunOnTrigger(sendAction_, [&controller] { controller.SendButtonClick(); });
    RunOnTrigger(cancelAction_, [&controller] { controller.CancelButtonClick(true); });
    RunOnTrigger(optionsAction_, [&controller] { controller.OptionButtonClick(true); });
    RunOnTrigger(logAction_, [&form] { form.OpenDebugFilesButtonClick(); });
    RunOnTrigger(netLogAction_, [&form] { form.OpenDebugNetFilesButtonClick(); });
    RunOnTrigger(exitAction_, [&form] { form.ExitClick(true); });
    RunOnTrigger(exitItem_, [&form] { form.ExitClick(true); });
    RunOnTrigger(optionsItem_, [&form] { form.OptionsItemClick(); });
    // Each lamp group watches the port object that the controller holds.
    sourceLamps_->Watch(controller.Modem().SourcePort());
    switchLamps_->Watch(controller.Switch().ApdComPort);
    // The actions follow the controller whenever the program has nothing
    // else to do, so no state change needs to announce itself.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            &MainWindow::RefreshActions);
    // Refreshed at once, so the actions are right before the loop first goes idle.
    RefreshActions();
}

// An error that leaves a handler is shown and the program goes on.
void MainWindow::RunOnTrigger(QAction* action, std::function<void()> handler)
{
    // Only std::exception and the types derived from it are caught; their what() text goes to the
    // notifier that Attach set, and the event loop goes on.
    connect(action, &QAction::triggered, this, [this, handler] {
        try {
            handler();
        } catch (const std::exception& error) {
            notifier_->ShowError(error.what());
        }
    });
}

void MainWindow::RefreshActions()
{
    // Nothing is read before Attach or after the form is destroyed.
    if (!form_)
        return;
    // One snapshot per refresh; states.options drives both the Options button and the tray's
    // Options item.
    const ActionStates states = form_->CurrentActionStates();
    sendAction_->setEnabled(states.send);
    cancelAction_->setEnabled(states.cancel);
    optionsAction_->setEnabled(states.options);
    optionsItem_->setEnabled(states.options);
    logAction_->setEnabled(states.log);
    netLogAction_->setEnabled(states.netLog);
    // setChecked emits changed only when the value differs, and that is what moves the indicator
    // box.
    claimDirectoryAction_->setChecked(states.claimDirectoryActive);
    serialPortAction_->setChecked(states.serialPortActive);
    socketPortAction_->setChecked(states.socketPortActive);
}

void MainWindow::AboutButtonClick()
{
    // about_ is a QPointer and is also cleared in the finished handler, and WA_DeleteOnClose
    // deletes a closed box, so a box that is still open is reused.
    if (!about_) {
        about_ = new AboutBox(this);
        about_->setAttribute(Qt::WA_DeleteOnClose);
        // Forgotten as soon as it closes, so the next click makes a new one.
        connect(about_, &QDialog::finished, this, [this] { about_ = nullptr; });
    }
    // Showing, raising and activating an existing box brings it to the front; no second box is
    // opened.
    about_->show();
    about_->raise();
    about_->activateWindow();
}

QRect MainWindow::Geometry() const
{
    return geometry();
}

void MainWindow::SetGeometry(const QRect& rect)
{
    setGeometry(rect);
}

QRect MainWindow::ScreenArea(const QRect& rect) const
{
    // The screen that holds the centre of rect, otherwise the primary screen; with no screen at
    // all, rect itself comes back.
    QScreen* screen = QGuiApplication::screenAt(rect.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : rect;
}

bool MainWindow::IsShown() const
{
    return isVisible();
}

void MainWindow::SetShown(bool shown)
{
    if (!shown) {
        hide();
        return;
    }
    // Clearing only the minimised bit brings the window back from the task bar and keeps a
    // maximised state it had.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::ShowNormalState()
{
    // A window in its normal state is left untouched.
    if (isMinimized() || isMaximized())
        showNormal();
}

void MainWindow::SetTitle(const QString& title)
{
    // QString::size counts UTF-16 units: a title of 63 units also becomes the tray tip, while one
    // of 64 leaves the old tip.
    setWindowTitle(title);
    // The tray keeps its previous tip for titles the shell cannot show.
    if (title.size() < 64)
        tray_->setToolTip(title);
}

void MainWindow::SetTrayIconShown(bool shown)
{
    // Qt puts the icon into a system tray that appears later, as a panel
    // started after the program does.
    tray_->setVisible(shown);
}

bool MainWindow::TrayIconPresent() const
{
    // The icon must be both set visible and held by a running system tray; either alone is not
    // enough.
    return tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::SetStatusText(const QString& text)
{
    status_->setText(text);
}

QString MainWindow::StatusText() const
{
    return status_->text();
}

void MainWindow::ShowTrayMessage(const QString& title, const QString& text)
{
    // Without such a tray the message is dropped without a word.
    if (TrayIconPresent())
        tray_->showMessage(title, text, QSystemTrayIcon::Warning);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Close only hides the window; the gateway keeps working in the tray.
    event->ignore();
    // The form's FormClose, connected in Attach, decides what follows; before Attach nothing
    // listens, so the window stays as it is.
    emit CloseRequested();
}

void MainWindow::changeEvent(QEvent* event)
{
    // Qt's own handling runs first, so isMinimized reflects the new state.
    QMainWindow::changeEvent(event);
    // Minimised beside a tray icon, the window leaves the task bar entirely;
    // the icon brings it back. Hidden after the state change has settled.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayIconPresent())
        QTimer::singleShot(0, this, &QWidget::hide);
}

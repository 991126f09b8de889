/*
 * Tests the main window's buttons, tray menu and check boxes against the form and controller
 * attached to it. Most tests use the WindowTest fixture's window and form; the start-up test
 * builds its own window, form and notifier so it can look at the window while the start-up tick's
 * message is up. Changes made through settings or ports reach the widgets only once the event loop
 * runs, so those checks poll with WaitFor instead of reading at once. Buttons are found by object
 * name, tray items by their visible text.
 */
#include "window_fixture.h"
#include "wait_for.h"

#include "config/log_settings.h"
#include "config/settings.h"
#include "ports/null_modem.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace {

// Returns nullptr when no push button has that object name; only the caption test checks for that
// before using the result.
QPushButton* Button(MainWindow& window, const char* name)
{
    return window.findChild<QPushButton*>(name);
}

// The first action whose text matches exactly wins; nullptr when none does, and callers use the
// result without checking.
QAction* TrayItem(MainWindow& window, const QString& text)
{
    for (QAction* action : window.TrayMenu()->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// While the start-up tick's message is up, looks at what the window offers
// once the program is idle.
class OptionsWatcher : public RecordingNotifier {
public:
    // Set by the test before the start-up tick runs, because ShowMessage dereferences it.
    MainWindow* window = nullptr;
    // Stays false unless a message is shown.
    bool optionsOffDuringMessage = false;
    void ShowMessage(const std::string& text) override
    {
        RecordingNotifier::ShowMessage(text);
        // WaitFor runs inside ShowMessage, while the tick that raised the message is still on the
        // stack, so this sees the Options button and tray item as they are during the message, not
        // after it.
        optionsOffDuringMessage = WaitFor(
            [this] {
                return !Button(*window, "OptionsButton")->isEnabled() && !TrayItem(*window, "Options")->isEnabled();
            }, 30);
    }
};

} // namespace

TEST(WindowStartup, OptionsAreOffWhileTheTickAsksForSettings)
{
    TestHome home;
    OptionsWatcher notifier;
    MainWindow window;
    // Linked before StartupTimerTimer runs, so ShowMessage can reach the window.
    notifier.window = &window;
    TFendralForm form(CommandLine{}, window, notifier);
    window.Attach(form, notifier);
    // The window's Options panel, answered with Cancel.
    form.Controller().SetOptionsPanel([] { return false; });
    // Runs the start-up tick directly; with the Options panel answered Cancel, exactly one message
    // is expected.
    form.StartupTimerTimer();
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_TRUE(notifier.optionsOffDuringMessage);
    // Once the message has returned, both Options controls are expected to come back on.
    EXPECT_TRUE(WaitFor(
        [&] { return Button(window, "OptionsButton")->isEnabled() && TrayItem(window, "Options")->isEnabled(); }, 30));
}

TEST_F(WindowTest, ShowsTheCaptionsAndToolTipsInOrder)
{
    // Pairs of object name and caption; "E&xit" keeps its ampersand because QPushButton::text
    // returns the mnemonic marker with the text.
    const std::vector<std::pair<const char*, const char*>> buttons = {
        {"SendButton", "Send"},   {"OptionsButton", "Options"}, {"CancelButton", "Cancel"},
        {"CloseButton", "Close"}, {"AboutButton", "About"},     {"ExitButton", "E&xit"},
        {"LogButton", "Log"},     {"NetLogButton", "Net Log"},
    };
    for (const auto& [name, caption] : buttons) {
        // ASSERT stops the test on a missing button before its text is read through a null
        // pointer.
        ASSERT_NE(Button(window, name), nullptr) << name;
        EXPECT_EQ(Button(window, name)->text(), caption);
    }
    EXPECT_EQ(Button(window, "SendButton")->toolTip(), "Initiate the send process.  Necessary after a Cancel.");
    EXPECT_EQ(Button(window, "CloseButton")->toolTip(), "Close this window.  Application continues to run.");
    EXPECT_EQ(Button(window, "LogButton")->toolTip(), "Displays non-network log file with Notepad.");
    EXPECT_EQ(window.findChild<QCheckBox*>("SocketPortBox")->text(), "Socket Port");
    EXPECT_EQ(window.findChild<QLabel*>("version")->text(), QString("File Version: ") + CORVANE_VERSION);
    EXPECT_EQ(window.size(), QSize(TFendralForm::DesignedWidth, TFendralForm::DesignedHeight));

    QStringList items;
    // Separators are written as "-", so the expected list also pins where the separator sits:
    // between About and Log.
    for (QAction* action : window.TrayMenu()->actions())
        items << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(items, QStringList({"About", "-", "Log", "Net Log", "Options", "Open", "Exit"}));
    EXPECT_EQ(TrayItem(window, "Options")->toolTip(), "Display Options panel.");
    EXPECT_EQ(TrayItem(window, "Open")->toolTip(), "Display the main application window.");
}

TEST_F(WindowTest, LogActionsFollowTheLogSettingsAtIdle)
{
    // Each case ties a button and its tray item to the setter of the log flag they follow.
    struct Case {
        const char* button;
        const char* item;
        std::function<void(bool)> set;
    } cases[] = {
        {"LogButton", "Log", [](bool on) { SetEnableDebugMessages(on); }},
        {"NetLogButton", "Net Log", [](bool on) { SetEnableNetworkDebugMessages(on); }},
    };
    for (const Case& c : cases) {
        // Both values are checked in turn, so an action stuck either on or off fails one of them.
        for (bool on : {false, true}) {
            c.set(on);
            // The setter alone is not enough: the flags are read back by LoadLogSettings, and the
            // widgets follow only at idle.
            LoadLogSettings();
            EXPECT_TRUE(WaitFor([&] {
                return Button(window, c.button)->isEnabled() == on && TrayItem(window, c.item)->isEnabled() == on;
            })) << c.button << " " << on;
        }
    }
}

TEST_F(WindowTest, DataSourceBoxesOnlyShowTheController)
{
    // The cable gives the source port a real device path to open.
    NullModemPair cable;
    const char* boxes[] = {"ClaimDirectoryBox", "SerialPortBox", "SocketPortBox"};
    // Clicking each box leaves it unchecked: the boxes show the controller's state and a click
    // does not change it.
    for (const char* name : boxes) {
        QCheckBox* box = window.findChild<QCheckBox*>(name);
        QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_FALSE(box->isChecked()) << name;
    }

    TApdWinsockPort& source = form->Controller().Modem().SourcePort();
    source.SetDevicePath(cable.PathA());
    source.SetOpen(true);
    QCheckBox* serial = window.findChild<QCheckBox*>("SerialPortBox");
    // The box turns on only after the port's opening has reached the window through the event
    // loop.
    ASSERT_TRUE(WaitFor([&] { return serial->isChecked(); }));
    // A click on a checked box leaves it checked, just as a click on an unchecked one left it off.
    QTest::mouseClick(serial, Qt::LeftButton);
    EXPECT_TRUE(serial->isChecked());
    EXPECT_FALSE(window.findChild<QCheckBox*>("ClaimDirectoryBox")->isChecked());
    // An open source makes the controller active: Send off, Cancel on.
    EXPECT_TRUE(WaitFor([&] {
        return !Button(window, "SendButton")->isEnabled() && Button(window, "CancelButton")->isEnabled();
    }));
    // Closes the source before the cable is destroyed at the end of the scope.
    source.SetOpen(false);
}

TEST_F(WindowTest, TrayMenuItemsRunTheirCommands)
{
    UrlRecorder desktop({"file"});
    // Hidden first, so the Open item can be seen to show the window.
    window.SetShown(false);
    TrayItem(window, "Open")->trigger();
    EXPECT_TRUE(window.isVisible());

    TrayItem(window, "Log")->trigger();
    ASSERT_EQ(desktop.opened.size(), 1u);
    // Log opens the log file as a local file URL.
    EXPECT_EQ(desktop.opened[0], QUrl::fromLocalFile(QString::fromStdString(LogPath())));

    TrayItem(window, "About")->trigger();
    ASSERT_NE(window.About(), nullptr);
    EXPECT_TRUE(window.About()->isVisible());
    // Closes the About box so it stays out of the later steps.
    window.About()->accept();

    window.SetShown(false);
    TrayItem(window, "Options")->trigger();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(LogHas("Options Button Clicked."));

    bool finished = false;
    // Connected before the trigger; finished is read right after it, so the exit has to run inside
    // trigger.
    QObject::connect(form.get(), &TFendralForm::ExitFinished, [&] { finished = true; });
    TrayItem(window, "Exit")->trigger();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(LogHas("Exit clicked."));
}

TEST_F(WindowTest, CloseHidesAndTheFormGoesOn)
{
    ASSERT_TRUE(window.isVisible());
    Button(window, "CloseButton")->click();
    EXPECT_FALSE(window.isVisible());
    // The height read back by GetHeight(0) matches the window's height after Close.
    EXPECT_EQ(GetHeight(0), window.height());
    // Exit still works after Close, because the form keeps running with its window hidden.
    Button(window, "ExitButton")->click();
    EXPECT_TRUE(LogHas("Exit clicked."));
}

TEST_F(WindowTest, LogOpensNothingWhileLoggingIsOff)
{
    UrlRecorder desktop({"file"});
    SetEnableNetworkDebugMessages(false);
    LoadLogSettings();
    // With network logging off, the Net Log handler opens nothing, while the plain Log handler
    // still opens its one file.
    form->OpenDebugNetFilesButtonClick();
    EXPECT_TRUE(desktop.opened.empty());
    form->OpenDebugFilesButtonClick();
    EXPECT_EQ(desktop.opened.size(), 1u);
}

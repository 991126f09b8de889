/*
 * Tests the options dialog against a settings file written into a TestHome. One test fills the
 * Data Source page with keys and clicks and checks that OK first rejects a blank mask and then
 * saves what was typed; the other checks controls that depend on each other, the tool tips and
 * that Cancel leaves the file unchanged. Errors go to the showError hook and folder questions to
 * AnswerNo, so no modal box blocks the test. The settings are written and the hooks set before
 * Load, which reads them into the controls.
 */
#include "app/widgets/options_dialog.h"
#include "options_settings.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// Answers No to every folder question and keeps each title, so a test can see which folders were
// asked about and how often.
class AnswerNo : public FolderQuestion {
public:
    Answer Ask(const std::string& title, const std::string&) override
    {
        titles.push_back(title);
        return Answer::No;
    }
    std::vector<std::string> titles;
};

// Uses EXPECT, not ASSERT: a missing name is reported and nullptr is still returned to the caller.
template <class Widget>
Widget* Find(const OptionsDialog& dialog, const char* name)
{
    auto* widget = dialog.findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

}  // namespace

// The Data Source page, driven by keys and clicks as a user would.
TEST(OptionsDialogTest, DataSourcePageTypedAndSaved)
{
    TestHome home;
    OptionsSettings settings(home);
    // Written before the dialog exists, so Load reads these values into the controls.
    settings.Write(home);
    OptionsDialog dialog;
    std::vector<std::string> errors;
    dialog.showError = [&errors](const std::string& text) { errors.push_back(text); };
    AnswerNo question;
    dialog.SetFolderQuestion(question);
    dialog.Load();
    dialog.show();
    // The failed OK below is expected to leave this page current.
    dialog.Pages()->setCurrentIndex(3);

    // Letters never reach a digits-only edit; a pasted -5 does.
    auto* delay = Find<QLineEdit>(dialog, "ClaimFileRetryDelayEdit");
    delay->clear();
    QTest::keyClicks(delay, "a-b");
    // All three keys are refused, the minus sign too, so the edit stays empty.
    EXPECT_EQ(delay->text(), "");
    // This -5 is not what gets saved: after OK the delay reads back as 10.
    delay->insert("-5");

    auto* mask = Find<QLineEdit>(dialog, "ClaimFileMaskEdit");
    // A mask of spaces counts as none and is trimmed to empty by the failed OK.
    mask->setText("   ");
    auto* ok = Find<QPushButton>(dialog, "OKButton");
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "The Claim File Mask data source is selected but a file mask has not been specified.");
    // A rejected OK keeps the dialog open on the same page and writes nothing to the settings.
    EXPECT_EQ(dialog.Pages()->currentIndex(), 3);
    EXPECT_EQ(mask->text(), "");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(GetClaimFileMask(), settings.claimFolder + "/*.clm");  // nothing saved

    // The spaces around the mask are trimmed on save, as the value read back after OK shows.
    mask->setText(QString::fromStdString(" " + settings.claimFolder + "/*.RX "));
    Find<QLineEdit>(dialog, "ClaimFileArchiveFolderEdit")->setText(QString::fromStdString(home.path() + "/later"));
    auto* systemId = Find<QLineEdit>(dialog, "SystemIdEdit");
    systemId->clear();
    QTest::keyClicks(systemId, "store2abcdef");
    // Typed text is upper-cased and cut to eight characters: "store2abcdef" becomes "STORE2AB".
    EXPECT_EQ(systemId->text(), "STORE2AB");
    auto* verifyHostName = Find<QCheckBox>(dialog, "SSLVerifyHostNameCheckBox");
    EXPECT_TRUE(verifyHostName->isChecked());  // the default
    verifyHostName->click();
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(errors.size(), 1u);
    // The test never creates the "later" folder; the dialog asks about it once and, though
    // answered No, still accepts.
    EXPECT_EQ(question.titles, std::vector<std::string>{"Claim File Archive Folder"});
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    EXPECT_EQ(GetClaimFileMask(), settings.claimFolder + "/*.RX");
    EXPECT_EQ(GetClaimFileRetryDelay(), 10);
    EXPECT_EQ(GetClaimFileArchiveFolder(), home.path() + "/later");
    EXPECT_EQ(GetSystemID(), "STORE2AB");
    EXPECT_TRUE(IsDataSourceFile());
    // The default was checked and one click turned it off, so the saved value is false.
    EXPECT_FALSE(GetSSLVerifyHostName());
}

TEST(OptionsDialogTest, ControlRulesAndCancel)
{
    TestHome home;
    OptionsSettings settings(home);
    settings.Write(home);
    // Snapshot of the file, compared byte for byte after Cancel.
    std::string before = ReadWholeFile(home.settingsFile());
    // A phone book with one entry, so that dial-up can be chosen.
    QDir(QString::fromStdString(home.path())).mkpath("peers");
    // The entry's user line is what the dial-up user edit shows later.
    std::ofstream(home.path() + "/peers/tuqisp") << "/dev/ttyS0\nuser pharmacy01\n";
    OptionsDialog dialog;
    {
        // The variable lives only as long as this block, so only Load reads the peers folder from
        // it.
        ScopedEnvironment environment;
        environment.set("CORVANE_PPP_PEERS_DIR", home.path() + "/peers");
        dialog.Load();
    }
    dialog.show();

    auto* debug = Find<QCheckBox>(dialog, "DebugCheckBox");
    auto* serialDebug = Find<QCheckBox>(dialog, "SPDebugCheckBox");
    // SPDebug is off until Debug is checked.
    EXPECT_FALSE(serialDebug->isEnabled());
    debug->click();
    EXPECT_TRUE(serialDebug->isEnabled());

    auto* password = Find<QLineEdit>(dialog, "SSLClientPasswordEdit");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    Find<QCheckBox>(dialog, "MaskSSLPwdCheckBox")->click();
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);

    auto* enqPause = Find<QLineEdit>(dialog, "EnqPauseEdit");
    enqPause->clear();
    QTest::keyClicks(enqPause, "1.2.5x");
    // "1.2.5x" keeps one dot and no letters, giving "1.25".
    EXPECT_EQ(enqPause->text(), "1.25");

    Find<QRadioButton>(dialog, "DNPhoneRadioButton")->click();
    EXPECT_TRUE(Find<QLineEdit>(dialog, "DialUpUserEdit")->isEnabled());
    // Not the stored entry: the entry's own user name is shown.
    EXPECT_EQ(Find<QLineEdit>(dialog, "DialUpUserEdit")->text(), "pharmacy01");
    Find<QRadioButton>(dialog, "DNLanRadioButton")->click();
    EXPECT_FALSE(Find<QLineEdit>(dialog, "DialUpUserEdit")->isEnabled());

    // Every entry of the tool-tip table found its control.
    int tips = 0;
    for (QWidget* control : dialog.findChildren<QWidget*>())
        tips += control->toolTip().isEmpty() ? 0 : 1;
    // The count of controls in the dialog whose tool tip is not empty.
    EXPECT_EQ(tips, 74);
    EXPECT_EQ(Find<QLineEdit>(dialog, "ClaimFileRetriesEdit")->toolTip(),
              "Number of attempts allowed to send claim before responding with Host Unavailable message.");

    QTest::mouseClick(Find<QPushButton>(dialog, "CancelButton"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Cancel leaves the settings file exactly as it was.
    EXPECT_EQ(ReadWholeFile(home.settingsFile()), before);
}

/*
 * Declares the Options dialog class. It keeps a raw pointer to each control it builds, and in
 * loaded_ it keeps the settings that no control holds. The option value and check types are
 * included in full because members and parameters use them by value or by reference.
 */
#pragma once
#include "app/options/options_checks.h"
#include "app/options/options_values.h"

#include <QDialog>
#include <functional>
#include <memory>

// Forward declarations are enough here because the class only stores these widgets as pointers and
// passes them as pointers, so their headers stay out of every file that includes this one.
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

// The Options dialog: every setting on five pages. It loads the settings
// into its controls, runs the checks when OK is pressed (one failure at a
// time, with its page and control), and on success writes all of them.
// Controls carry the object names the checks use for focus.
class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    // Being explicit stops a bare QWidget pointer from converting into a dialog by accident; with
    // the default null parent the dialog is a top-level window.
    explicit OptionsDialog(QWidget* parent = nullptr);
    ~OptionsDialog() override;

    // Loads, shows modally; true when OK saved the settings.
    bool Execute();
    void Load();
    // What the controls hold now.
    OptionsValues Values() const;
    void OKButtonClick();

    // Returns the tab widget without handing over ownership; it is nullptr until pages_ is
    // assigned.
    QTabWidget* Pages() const { return pages_; }
    // The error box and the folder question; tests record them instead.
    std::function<void(const std::string&)> showError;
    // Only the address is stored; the dialog does not take ownership, so the referenced object
    // must outlive every use the dialog makes of it.
    void SetFolderQuestion(FolderQuestion& question) { question_ = &question; }

private:
    QWidget* TuqConnectionPage();
    QWidget* NetworkPage();
    QWidget* SecurityPage();
    QWidget* DataSourcePage();
    QWidget* ClaimFilesGroup();
    QWidget* SerialPortGroup();
    QWidget* SocketPortGroup();
    QWidget* LogPage();
    void Show(const OptionsValues& values);
    void ShowDialUp(const OptionsValues& values);
    void ShowSerialPort(const OptionsValues& values);
    // These are const and write into a caller-supplied OptionsValues, the reverse direction of
    // ShowDialUp and ShowSerialPort, which take values and leave them unchanged.
    void ReadDialUp(OptionsValues& values) const;
    void ReadSerialPort(OptionsValues& values) const;
    void UpdateRules();
    void SelectEntry();
    void SelectModem();
    void ConfigureModem();
    void PickFile(QLineEdit* edit, const QString& title, const QString& filter);
    void PickFolder(QLineEdit* edit);
    void PickClaimMask();
    void Fail(const OptionsFailure& failure);

    OptionsValues loaded_;  // what no control holds: the modem block, lists
    // Owned by the dialog and destroyed with it, unlike question_, which only borrows whatever
    // SetFolderQuestion passes in.
    std::unique_ptr<FolderQuestion> boxQuestion_;
    FolderQuestion* question_ = nullptr;
    QTabWidget* pages_ = nullptr;

    // These four parallel arrays hold one entry per host slot, indices 0 to 2; the empty brace
    // initializers make all twelve pointers null before any control exists.
    QCheckBox* hostBox_[3]{};
    QLineEdit* hostEdit_[3]{};
    QLineEdit* portAEdit_[3]{};
    QLineEdit* portBEdit_[3]{};
    // Every single control pointer below also starts as nullptr, so code reaching them before the
    // pages are built would dereference null.
    QCheckBox* modemBox_ = nullptr;
    QLineEdit* modemNameEdit_ = nullptr;
    QLineEdit* phoneEdit_ = nullptr;
    QCheckBox* statusPanelBox_ = nullptr;
    QLineEdit* tapiReplyTimeoutEdit_ = nullptr;
    QLineEdit* tapiRetriesEdit_ = nullptr;
    QLineEdit* tapiRetryDelayEdit_ = nullptr;

    QRadioButton* lanRadio_ = nullptr;
    QRadioButton* dialUpRadio_ = nullptr;
    QButtonGroup* connectionGroup_ = nullptr;
    QComboBox* entryCombo_ = nullptr;
    QCheckBox* connectOnStartupBox_ = nullptr;
    QLineEdit* dialUserEdit_ = nullptr;
    QLineEdit* dialPasswordEdit_ = nullptr;
    QLineEdit* dialPhoneEdit_ = nullptr;
    QLineEdit* dialDomainEdit_ = nullptr;
    QCheckBox* persistentBox_ = nullptr;
    QLineEdit* connectTimeoutEdit_ = nullptr;
    QLineEdit* writeTimeoutEdit_ = nullptr;
    QLineEdit* overallTimeoutEdit_ = nullptr;

    QCheckBox* twofishBox_ = nullptr;
    QCheckBox* sslBox_ = nullptr;
    QLineEdit* certificateEdit_ = nullptr;
    QLineEdit* caEdit_ = nullptr;
    QLineEdit* passwordEdit_ = nullptr;
    QCheckBox* maskPasswordBox_ = nullptr;
    QCheckBox* verifyHostNameBox_ = nullptr;

    QButtonGroup* sourceGroup_ = nullptr;
    QRadioButton* claimRadio_ = nullptr;
    QRadioButton* serialRadio_ = nullptr;
    QRadioButton* socketRadio_ = nullptr;
    QLineEdit* maskEdit_ = nullptr;
    QLineEdit* claimRetriesEdit_ = nullptr;
    QLineEdit* claimRetryDelayEdit_ = nullptr;
    QCheckBox* trimBox_ = nullptr;
    QLineEdit* responseExtEdit_ = nullptr;
    QLineEdit* responseFolderEdit_ = nullptr;
    QLineEdit* archiveFolderEdit_ = nullptr;
    QCheckBox* archiveTimestampBox_ = nullptr;
    QComboBox* comPortCombo_ = nullptr;
    QComboBox* baudCombo_ = nullptr;
    QComboBox* parityCombo_ = nullptr;
    // Data bits and stop bits are exclusive button groups rather than combo boxes, so their
    // setting is taken from whichever button in the group is checked.
    QButtonGroup* dataBitsGroup_ = nullptr;
    QButtonGroup* stopBitsGroup_ = nullptr;
    QCheckBox* dtrDsrBox_ = nullptr;
    QCheckBox* rtsCtsBox_ = nullptr;
    QCheckBox* softwareTransmitBox_ = nullptr;
    QCheckBox* softwareReceiveBox_ = nullptr;
    QLineEdit* xonEdit_ = nullptr;
    QLineEdit* xoffEdit_ = nullptr;
    QCheckBox* visa2Box_ = nullptr;
    QCheckBox* lrcBox_ = nullptr;
    QCheckBox* enqPauseBox_ = nullptr;
    QLineEdit* enqPauseEdit_ = nullptr;
    QCheckBox* closePortBox_ = nullptr;
    QLineEdit* spClientRetriesEdit_ = nullptr;
    QLineEdit* inHostEdit_ = nullptr;
    QLineEdit* inPortEdit_ = nullptr;
    QLineEdit* statusPortEdit_ = nullptr;
    QLineEdit* statusHostEdit_ = nullptr;
    QLineEdit* idleTimeoutEdit_ = nullptr;
    QLineEdit* allowedClientsEdit_ = nullptr;
    QComboBox* formatCombo_ = nullptr;

    QLineEdit* debugFileEdit_ = nullptr;
    QCheckBox* debugBox_ = nullptr;
    QCheckBox* serialDebugBox_ = nullptr;
    QLineEdit* netDebugFileEdit_ = nullptr;
    QCheckBox* netDebugBox_ = nullptr;
    QComboBox* claimDataCombo_ = nullptr;
    QCheckBox* journalBox_ = nullptr;
    QLineEdit* journalFileEdit_ = nullptr;
    QLineEdit* logKeepDaysEdit_ = nullptr;
    QLineEdit* journalDaysEdit_ = nullptr;
    QLineEdit* systemIdEdit_ = nullptr;
    QComboBox* pharmacyCombo_ = nullptr;
};

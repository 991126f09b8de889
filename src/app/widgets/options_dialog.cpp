/*
 * Builds the Options dialog as five tab pages of controls, each with a fixed object name, and
 * moves an OptionsValues record in and out of them. Execute calls Load, which reads the record
 * into loaded_; Show then sets every control and ends with UpdateRules, which sets which controls
 * are enabled. Values reads the controls back into a copy of loaded_, so fields that have no
 * control come through unchanged. OK runs the option checks, which ask their questions through
 * BoxQuestion, and saves only when no check fails. A failure opens its tab and focuses the control
 * found by object name, and the same names carry the tool tips.
 */
#include "app/widgets/options_dialog.h"

#include "config/com_ports.h"
#include "config/settings.h"
#include "config/settings_table.h"
#include "journal/journal_path.h"
#include "sources/path_ops.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Both helpers rely on Qt's std::string conversions, which use UTF-8.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string S(const QString& text)
{
    return text.toStdString();
}

// Typed keys other than digits are swallowed; control characters (copy,
// paste, cut, backspace) pass, so pasted text reaches the edit as it is.
class DigitKeys : public QObject {
public:
    // With oneDot set, the edit also accepts a single decimal point.
    DigitKeys(QObject* parent, bool oneDot) : QObject(parent), oneDot_(oneDot) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only key presses are filtered; every other event goes on to the edit.
        if (event->type() != QEvent::KeyPress)
            return false;
        QString text = static_cast<QKeyEvent*>(event)->text();
        // Empty or multi-character key texts, non-printable ones and digits pass. Ctrl+C, for
        // example, gives the control character 0x03, which is not printable and passes, while
        // typing "a" is swallowed.
        if (text.size() != 1 || !text[0].isPrint() || text[0].isDigit())
            return false;
        // A '.' passes only while the edit has none yet: in "1.5" a second dot is swallowed. The
        // cast holds because this file installs the filter only on QLineEdit.
        if (oneDot_ && text == "." && !static_cast<QLineEdit*>(watched)->text().contains('.'))
            return false;
        // Returning true consumes the key, so the edit never sees it.
        return true;
    }

private:
    bool oneDot_;
};

// Answers the folder questions that the option checks ask with a Yes/No/Cancel box.
class BoxQuestion : public FolderQuestion {
public:
    explicit BoxQuestion(QWidget* parent) : parent_(parent) {}
    Answer Ask(const std::string& title, const std::string& question) override
    {
        // The beep comes first, so the box arrives with a sound.
        QApplication::beep();
        auto answer = QMessageBox::question(parent_, Q(title), Q(question),
                                            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // Any result other than Yes or No, such as Escape or closing the box, counts as Cancel.
        return answer == QMessageBox::Yes ? Answer::Yes : answer == QMessageBox::No ? Answer::No : Answer::Cancel;
    }

private:
    QWidget* parent_;
};

QLineEdit* Edit(const char* name)
{
    // The edit has no parent until a layout places it on a page; the layout then parents it to the
    // page widget.
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    return edit;
}

QLineEdit* DigitsEdit(const char* name)
{
    QLineEdit* edit = Edit(name);
    // The filter is parented to the edit, so it is deleted together with the edit.
    edit->installEventFilter(new DigitKeys(edit, false));
    return edit;
}

QCheckBox* Box(const QString& text, const char* name)
{
    auto* box = new QCheckBox(text);
    box->setObjectName(name);
    return box;
}

QPushButton* Button(const QString& text, const char* name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    return button;
}

// An edit with a "..." button beside it.
QWidget* WithPicker(QLineEdit* edit, QPushButton* button)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit);
    // The "..." button is capped at 32 pixels, so the edit takes the rest of the row.
    button->setMaximumWidth(32);
    layout->addWidget(button);
    return row;
}

// Radios of one group that may all be unchecked.
void CheckNone(QButtonGroup* group)
{
    // An exclusive group will not let its checked button be unchecked. Exclusivity is lifted while
    // every button is cleared, so a record that picks no choice shows no radio checked.
    group->setExclusive(false);
    for (QAbstractButton* button : group->buttons())
        button->setChecked(false);
    group->setExclusive(true);
}

// One line for every control a user may wonder about, by object name.
const std::pair<const char*, const char*> kToolTips[] = {
    {"Network1CheckBox", "Send claims to host 1."},
    {"Network2CheckBox", "Send claims to host 2 when host 1 cannot be reached."},
    {"Network3CheckBox", "Send claims to host 3 when hosts 1 and 2 cannot be reached."},
    {"ModemCheckBox", "Send claims by modem call (VISA II) when no host can be reached."},
    {"OutHost1Edit", "Name or IP address of Tuq host 1."},
    {"OutPort1AEdit", "First port of host 1 (0: unassigned)."},
    {"OutPort1BEdit", "Second port of host 1 (0: unassigned)."},
    {"OutHost2Edit", "Name or IP address of Tuq host 2."},
    {"OutPort2AEdit", "First port of host 2 (0: unassigned)."},
    {"OutPort2BEdit", "Second port of host 2 (0: unassigned)."},
    {"OutHost3Edit", "Name or IP address of Tuq host 3."},
    {"OutPort3AEdit", "First port of host 3 (0: unassigned)."},
    {"OutPort3BEdit", "Second port of host 3 (0: unassigned)."},
    {"TapiReplyTimeoutEdit", "Number of seconds to wait for claim response from Tuq dial-up server."},
    {"TapiRetriesEdit", "Number of times to dial before giving up."},
    {"TapiRetryDelayEdit", "Number of seconds to wait between dial attempts."},
    {"DNLanRadioButton", "The network is always there (local area network or permanent connection)."},
    {"DNPhoneRadioButton", "Dial up the network through this dial-up networking entry first."},
    {"DNConnectionComboBox", "Dial-up networking entry (a pppd peer) to dial."},
    {"DNStartupCheckBox", "If checked, connect to ISP on program startup"},
    {"NetPersistCheckBox", "If checked, socket connection to Tuq persists when there are no pending transactions."},
    {"NetWriteTimeoutEdit", "Number of seconds allowed to write a claim to a host port."},
    {"NetConnectTimeoutEdit", "Number of seconds allowed to connect to a host port."},
    {"NetOverallTimeoutEdit", "Total number of seconds allowed to process claim via the network hosts."},
    {"NetTwofishCheckBox", "If checked, claim data buffer is internally encrypted using 128-bit Twofish algorithm."},
    {"NetEnableSSLCheckBox", "If checked, the connection to Tuq uses SSL with a client certificate."},
    {"SSLCertificateEdit", "PEM file holding the client certificate and its private key."},
    {"SSLCertificateFileButton", "Select the SSL client certificate file."},
    {"SSLCAFileEdit", "PEM file of the certificate authority that signed Tuq's certificate."},
    {"SSLCAFileButton", "Select the SSL certificate authority file."},
    {"SSLClientPasswordEdit", "Password of the client certificate's private key."},
    {"MaskSSLPwdCheckBox", "If checked, the password is shown as '*' characters."},
    {"SSLVerifyHostNameCheckBox",
     "If checked, the switch's certificate must name the host connected to. Uncheck only for a switch whose "
     "certificates name no host."},
    {"ClaimDirectoryRadioButton", "Claims arrive as files matching this mask."},
    {"ClaimFileMaskEdit", "Folder and wildcard of the claim files, such as /home/pharmacy/TuqData/*.clm"},
    {"SerialPortRadioButton", "Claims arrive on this serial port from a pharmacy system that dials a modem."},
    {"DTRDSR", "DTR/DSR hardware flow control."},
    {"RTSCTS", "RTS/CTS hardware flow control."},
    {"XOnEdit", "Character code of XON."},
    {"XOffEdit", "Character code of XOFF."},
    {"Visa2CheckBox", "Checked if the pharmacy system speaks VISA II (else VISA I)."},
    {"LrcCheckBox", "Checked if a checksum follows claim data."},
    {"EnqHalfSecCheckBox", "If checked, pause before sending ENQ after connecting."},
    {"ClosePortCheckBox", "Check if desire serial port to close for 1 sec. when VISA 1 claim complete"},
    {"EnqPauseEdit", "Number of seconds to pause before sending ENQ after connecting."},
    {"SPClientRetriesEdit", "Number of times to try to send response to client via serial port."},
    {"DSSocketRadioButton", "Claims arrive from client computers on the inbound socket port."},
    {"DSInHostEdit", "The name or IP address of the local computer."},
    {"DSInPortEdit", "Port on which Corvane listens for inbound connections."},
    {"DSIdleTimeoutEdit", "Number of seconds of inactivity after which an inbound connection is terminated."},
    {"DSAllowedClientsEdit",
     "Addresses and prefixes of the computers that may send claims, such as 192.168.1.20, 192.168.1.0/24; "
     "empty: any computer."},
    {"DSInSocketFormatComboBox", "Format of data received from client computers."},
    {"ClaimFileRetriesEdit",
     "Number of attempts allowed to send claim before responding with Host Unavailable message."},
    {"ClaimFileRetryDelayEdit",
     "Number of seconds to wait after a communications failure before a resend is attempted."},
    {"TrimAtNewlineCheckBox", "Only send first line of data in file."},
    {"ResponseFileExtEdit", "Extension of the response files, such as .rsp"},
    {"ResponseFileFolderEdit", "Folder for the response files; empty writes them beside the claim files."},
    {"ClaimFileArchiveFolderEdit",
     "If specify, processed claim files will be moved to this folder.  Otherwise, processed claim files are "
     "deleted."},
    {"ClaimFileArchiveTimestampCheckBox",
     "If checked, append timestamp to archived claim files when duplicate names exist.  Otherwise, overwrite "
     "duplicate files."},
    {"DebugFileEdit", "File of the general log; its folder must exist."},
    {"DebugFileButton", "Select the log file."},
    {"SPDebugCheckBox", "If checked, all incoming serial port characters are written to log file."},
    {"NetDebugFileEdit", "File of the network communications log; its folder must exist."},
    {"SSLDebugFileButton", "Select the network communications log file."},
    {"NetDebugCheckBox", "If checked, network communications are written to their log file."},
    {"LogKeepDaysEdit", "Each log starts a new file every day; days the earlier days' files are kept. 0: one file "
                        "for ever."},
    {"LogClaimDataComboBox", "What both logs keep of each claim and response; whole claims hold patient data, for a "
                             "support case only."},
    {"JournalCheckBox", "If checked, every claim's routing fields, prescription numbers and outcome are kept in the "
                        "claim journal."},
    {"JournalFileEdit", "File of the claim journal; empty: the default file of this configuration."},
    {"JournalDaysEdit", "Days the claim journal keeps its rows; 0 keeps every row."},
    {"StatusPortEdit", "Port of the HTTP status server (/metrics for Prometheus, /status); 0 or empty: off."},
    {"StatusHostEdit", "Address the HTTP status server listens on; 0.0.0.0 for every address of this computer."},
    {"SystemIdEdit", "A short name to include at end of generated error responses."},
    {"PharmacyConfigComboBox", "The pharmacy system and modem that dial in on the serial port."},
};

}  // namespace

// The window flags ask for a title bar without the usual window buttons, so the dialog is left
// through OK or Cancel. question_ starts out pointing at the owned BoxQuestion and is what
// OKButtonClick passes to the checks.
OptionsDialog::OptionsDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , boxQuestion_(std::make_unique<BoxQuestion>(this))
    , question_(boxQuestion_.get())
{
    setWindowTitle("Options");
    // showError is a public member; OKButtonClick and Fail report through it, and by default it
    // shows a critical box on this dialog.
    showError = [this](const std::string& text) { QMessageBox::critical(this, "Error!", Q(text)); };
    pages_ = new QTabWidget;
    // Fail turns failure.page into a tab index, so the order of these tabs has to match the page
    // numbering of OptionsFailure.
    pages_->addTab(TuqConnectionPage(), "Tuq Connection");
    pages_->addTab(NetworkPage(), "Network");
    pages_->addTab(SecurityPage(), "Security");
    pages_->addTab(DataSourcePage(), "Data Source");
    pages_->addTab(LogPage(), "Log / Misc");

    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton("&OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("OKButton");
    ok->setDefault(true);
    buttons->addButton("&Cancel", QDialogButtonBox::RejectRole)->setObjectName("CancelButton");
    // OK is tied to clicked and not to the accepted role, so OKButtonClick alone decides whether
    // the dialog closes; Cancel rejects directly.
    connect(ok, &QPushButton::clicked, this, &OptionsDialog::OKButtonClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_);
    layout->addWidget(buttons);
    // This runs after every page has been built, so findChild can reach each control through the
    // tabs; names with no control are skipped.
    for (const auto& [name, tip] : kToolTips)
        if (auto* control = findChild<QWidget*>(name))
            control->setToolTip(tip);
}

OptionsDialog::~OptionsDialog() = default;

QWidget* OptionsDialog::TuqConnectionPage()
{
    auto* page = new QWidget;
    auto* hosts = new QGridLayout;
    // Row 0 holds the port headers and host i sits on row i + 1: check box, host name (the
    // stretching column), port A, port B.
    hosts->addWidget(new QLabel("Port A"), 0, 2);
    hosts->addWidget(new QLabel("Port B"), 0, 3);
    for (int i = 0; i < 3; ++i) {
        std::string n = std::to_string(i + 1);
        // For i = 0, n is "1", which gives "Network1CheckBox", "OutHost1Edit", "OutPort1AEdit" and
        // "OutPort1BEdit", the names that kToolTips uses. The '&' makes Alt+1 a shortcut.
        hostBox_[i] = Box("Host &" + Q(n), ("Network" + n + "CheckBox").c_str());
        hostEdit_[i] = Edit(("OutHost" + n + "Edit").c_str());
        portAEdit_[i] = DigitsEdit(("OutPort" + n + "AEdit").c_str());
        portBEdit_[i] = DigitsEdit(("OutPort" + n + "BEdit").c_str());
        hosts->addWidget(hostBox_[i], i + 1, 0);
        hosts->addWidget(hostEdit_[i], i + 1, 1);
        hosts->addWidget(portAEdit_[i], i + 1, 2);
        hosts->addWidget(portBEdit_[i], i + 1, 3);
    }
    hosts->setColumnStretch(1, 1);

    auto* modem = new QFormLayout;
    modemBox_ = Box("&Modem / VISA II", "ModemCheckBox");
    modemNameEdit_ = Edit("ModemNameEdit");
    // Read-only: only SelectModem changes the modem name.
    modemNameEdit_->setReadOnly(true);
    QPushButton* select = Button("...", "ModemSelectButton");
    connect(select, &QPushButton::clicked, this, &OptionsDialog::SelectModem);
    QPushButton* configure = Button("Modem &Settings...", "ModemPropertiesButton");
    connect(configure, &QPushButton::clicked, this, &OptionsDialog::ConfigureModem);
    phoneEdit_ = Edit("PhoneNumberEdit");
    statusPanelBox_ = Box("Display status panel during connect", "ShowTapiStatusPanelCheckBox");
    tapiReplyTimeoutEdit_ = DigitsEdit("TapiReplyTimeoutEdit");
    tapiRetriesEdit_ = DigitsEdit("TapiRetriesEdit");
    tapiRetryDelayEdit_ = DigitsEdit("TapiRetryDelayEdit");
    modem->addRow(modemBox_, configure);
    modem->addRow("Modem Name", WithPicker(modemNameEdit_, select));
    modem->addRow("Telephone Number", phoneEdit_);
    modem->addRow(statusPanelBox_);
    modem->addRow("Reply Timeout (sec.)", tapiReplyTimeoutEdit_);
    modem->addRow("Dial Attempts", tapiRetriesEdit_);
    modem->addRow("Retry Delay (sec.)", tapiRetryDelayEdit_);

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(hosts);
    layout->addLayout(modem);
    layout->addStretch();
    return page;
}

QWidget* OptionsDialog::NetworkPage()
{
    auto* page = new QWidget;
    lanRadio_ = new QRadioButton("Connect using local area network (LAN)");
    lanRadio_->setObjectName("DNLanRadioButton");
    dialUpRadio_ = new QRadioButton("Connect using the following Dial-Up Networking entry:");
    dialUpRadio_->setObjectName("DNPhoneRadioButton");
    // The button group belongs to the page and keeps the two radios exclusive.
    connectionGroup_ = new QButtonGroup(page);
    connectionGroup_->addButton(lanRadio_);
    connectionGroup_->addButton(dialUpRadio_);
    // A change toggles both radios, so UpdateRules may run twice; it derives everything afresh
    // each time, so that does no harm.
    connect(connectionGroup_, &QButtonGroup::buttonToggled, this, &OptionsDialog::UpdateRules);
    entryCombo_ = new QComboBox;
    entryCombo_->setObjectName("DNConnectionComboBox");
    // activated fires only when the user picks an entry, not on ShowDialUp's setCurrentText, so
    // loading the dialog does not overwrite the stored dial parameters.
    connect(entryCombo_, &QComboBox::activated, this, &OptionsDialog::SelectEntry);
    connectOnStartupBox_ = Box("Connect on startup", "DNStartupCheckBox");

    auto* dial = new QGroupBox(" Dial Parameters ");
    auto* dialForm = new QFormLayout(dial);
    dialUserEdit_ = Edit("DialUpUserEdit");
    dialPasswordEdit_ = Edit("DialUpPasswordEdit");
    dialPasswordEdit_->setEchoMode(QLineEdit::Password);
    dialPhoneEdit_ = Edit("DialUpPhoneEdit");
    dialDomainEdit_ = Edit("DialUpDomainEdit");
    dialForm->addRow("User name", dialUserEdit_);
    dialForm->addRow("Password", dialPasswordEdit_);
    dialForm->addRow("Phone number", dialPhoneEdit_);
    dialForm->addRow("Domain", dialDomainEdit_);

    persistentBox_ = Box("Persistent Connection", "NetPersistCheckBox");
    auto* timeouts = new QGroupBox("Timeouts per Host Port (seconds)");
    auto* timeoutForm = new QFormLayout(timeouts);
    connectTimeoutEdit_ = DigitsEdit("NetConnectTimeoutEdit");
    writeTimeoutEdit_ = DigitsEdit("NetWriteTimeoutEdit");
    timeoutForm->addRow("Connect", connectTimeoutEdit_);
    timeoutForm->addRow("Write", writeTimeoutEdit_);
    // The overall timeout sits outside the per-port box, in a form row of its own below it.
    overallTimeoutEdit_ = DigitsEdit("NetOverallTimeoutEdit");

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(lanRadio_);
    layout->addWidget(dialUpRadio_);
    layout->addWidget(entryCombo_);
    layout->addWidget(connectOnStartupBox_);
    layout->addWidget(dial);
    layout->addWidget(persistentBox_);
    layout->addWidget(timeouts);
    auto* overall = new QFormLayout;
    overall->addRow("Overall Timeout (seconds)", overallTimeoutEdit_);
    layout->addLayout(overall);
    layout->addStretch();
    return page;
}

QWidget* OptionsDialog::SecurityPage()
{
    auto* page = new QWidget;
    auto* type = new QGroupBox("Security Type");
    auto* typeLayout = new QVBoxLayout(type);
    twofishBox_ = Box("128-bit Twofish Security", "NetTwofishCheckBox");
    sslBox_ = Box("Secure Socket Layer (SSL) Communications", "NetEnableSSLCheckBox");
    typeLayout->addWidget(twofishBox_);
    typeLayout->addWidget(sslBox_);

    // The filter offers .pem files first and all files second.
    const QString pem = "SSL PEM Files (*.pem);;All Files (*)";
    certificateEdit_ = Edit("SSLCertificateEdit");
    QPushButton* certificate = Button("...", "SSLCertificateFileButton");
    // pem is captured by value, so the lambda keeps it after this function returns.
    connect(certificate, &QPushButton::clicked, this,
            [this, pem] { PickFile(certificateEdit_, "Select SSL Client Certificate File", pem); });
    caEdit_ = Edit("SSLCAFileEdit");
    QPushButton* ca = Button("...", "SSLCAFileButton");
    connect(ca, &QPushButton::clicked, this,
            [this, pem] { PickFile(caEdit_, "Select SSL Certificate Authority File", pem); });
    passwordEdit_ = Edit("SSLClientPasswordEdit");
    maskPasswordBox_ = Box("Mask SSL Password", "MaskSSLPwdCheckBox");
    // Masked at first; Show never sets this box, so it stays as the user left it across later
    // Execute calls.
    maskPasswordBox_->setChecked(true);
    connect(maskPasswordBox_, &QCheckBox::toggled, this, &OptionsDialog::UpdateRules);

    auto* form = new QFormLayout;
    form->addRow("SSL Client Certificate File", WithPicker(certificateEdit_, certificate));
    form->addRow("SSL Certificate Authority File", WithPicker(caEdit_, ca));
    form->addRow("SSL Client Private Key Password", passwordEdit_);
    form->addRow(maskPasswordBox_);
    verifyHostNameBox_ = Box("Check the Switch's Host Name", "SSLVerifyHostNameCheckBox");
    form->addRow(verifyHostNameBox_);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(type);
    layout->addLayout(form);
    layout->addStretch();
    return page;
}

QWidget* OptionsDialog::DataSourcePage()
{
    auto* page = new QWidget;
    claimRadio_ = new QRadioButton("C&laim File Mask:");
    claimRadio_->setObjectName("ClaimDirectoryRadioButton");
    serialRadio_ = new QRadioButton("Se&rial Port:");
    serialRadio_->setObjectName("SerialPortRadioButton");
    socketRadio_ = new QRadioButton("Soc&ket Port:");
    socketRadio_->setObjectName("DSSocketRadioButton");
    // The three radios end up in different group boxes, but this one button group keeps them
    // mutually exclusive.
    sourceGroup_ = new QButtonGroup(page);
    sourceGroup_->addButton(claimRadio_);
    sourceGroup_->addButton(serialRadio_);
    sourceGroup_->addButton(socketRadio_);

    auto* layout = new QGridLayout(page);
    // Claim files on the top left, socket port below them, and the serial port on the right across
    // both rows.
    layout->addWidget(ClaimFilesGroup(), 0, 0);
    layout->addWidget(SocketPortGroup(), 1, 0);
    layout->addWidget(SerialPortGroup(), 0, 1, 2, 1);
    return page;
}

QWidget* OptionsDialog::ClaimFilesGroup()
{
    auto* group = new QGroupBox;
    auto* form = new QFormLayout(group);
    maskEdit_ = Edit("ClaimFileMaskEdit");
    QPushButton* mask = Button("...", "ClaimDataDirectoryButton");
    connect(mask, &QPushButton::clicked, this, &OptionsDialog::PickClaimMask);
    claimRetriesEdit_ = DigitsEdit("ClaimFileRetriesEdit");
    claimRetryDelayEdit_ = DigitsEdit("ClaimFileRetryDelayEdit");
    trimBox_ = Box("Trim at newline", "TrimAtNewlineCheckBox");
    responseExtEdit_ = Edit("ResponseFileExtEdit");
    responseFolderEdit_ = Edit("ResponseFileFolderEdit");
    QPushButton* response = Button("...", "ResponseFolderButton");
    connect(response, &QPushButton::clicked, this, [this] { PickFolder(responseFolderEdit_); });
    archiveFolderEdit_ = Edit("ClaimFileArchiveFolderEdit");
    QPushButton* archive = Button("...", "ClaimArchiveFolderButton");
    connect(archive, &QPushButton::clicked, this, [this] { PickFolder(archiveFolderEdit_); });
    archiveTimestampBox_ = Box("Timestamp collision files", "ClaimFileArchiveTimestampCheckBox");
    // The paths are long: each gets a row of its own under its label.
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    // The claim radio and the mask picker each take a whole row.
    form->addRow(claimRadio_);
    form->addRow(WithPicker(maskEdit_, mask));
    form->addRow("Attempts", claimRetriesEdit_);
    form->addRow("Retry Delay (sec.)", claimRetryDelayEdit_);
    form->addRow(trimBox_);
    form->addRow("Response File Extension:", responseExtEdit_);
    form->addRow(new QLabel("Response File Folder (optional):"));
    form->addRow(WithPicker(responseFolderEdit_, response));
    form->addRow(new QLabel("Claim File Archive Folder (optional):"));
    form->addRow(WithPicker(archiveFolderEdit_, archive));
    form->addRow(archiveTimestampBox_);
    return group;
}

QWidget* OptionsDialog::SerialPortGroup()
{
    auto* group = new QGroupBox;
    auto* form = new QFormLayout(group);
    comPortCombo_ = new QComboBox;
    comPortCombo_->setObjectName("ComPortComboBox");
    baudCombo_ = new QComboBox;
    baudCombo_->setObjectName("BaudComboBox");
    // Each item stores its rate as data, which ShowSerialPort finds with findData and
    // ReadSerialPort reads back.
    for (int rate : kBaudRates)
        baudCombo_->addItem(QString::number(rate), rate);
    parityCombo_ = new QComboBox;
    parityCombo_->setObjectName("ParityComboBox");
    // The stored parity is the index into this list, so the order None, Odd, Even, Mark, Space has
    // to stay.
    parityCombo_->addItems({"None", "Odd", "Even", "Mark", "Space"});

    auto* bits = new QWidget;
    auto* bitsLayout = new QHBoxLayout(bits);
    bitsLayout->setContentsMargins(0, 0, 0, 0);
    dataBitsGroup_ = new QButtonGroup(group);
    // The button id is the bit count, so button(v.dataBits) and checkedId() map straight to the
    // value: 7 data bits is the radio "7".
    for (int count : {8, 7, 6, 5}) {
        auto* radio = new QRadioButton(QString::number(count));
        dataBitsGroup_->addButton(radio, count);
        bitsLayout->addWidget(radio);
    }
    auto* stops = new QWidget;
    auto* stopsLayout = new QHBoxLayout(stops);
    stopsLayout->setContentsMargins(0, 0, 0, 0);
    stopBitsGroup_ = new QButtonGroup(group);
    // The same id scheme as the data bits: 1 or 2.
    for (int count : {1, 2}) {
        auto* radio = new QRadioButton(QString::number(count));
        stopBitsGroup_->addButton(radio, count);
        stopsLayout->addWidget(radio);
    }

    auto* flow = new QGroupBox("&Flow control:");
    auto* flowLayout = new QGridLayout(flow);
    dtrDsrBox_ = Box("DTR/DSR", "DTRDSR");
    rtsCtsBox_ = Box("RTS/CTS", "RTSCTS");
    softwareTransmitBox_ = Box("Software transmit", "SoftwareTransmitCheckBox");
    softwareReceiveBox_ = Box("Software receive", "SoftwareReceiveCheckBox");
    xonEdit_ = DigitsEdit("XOnEdit");
    xoffEdit_ = DigitsEdit("XOffEdit");
    flowLayout->addWidget(dtrDsrBox_, 0, 0);
    flowLayout->addWidget(rtsCtsBox_, 1, 0);
    flowLayout->addWidget(softwareTransmitBox_, 0, 1);
    flowLayout->addWidget(softwareReceiveBox_, 1, 1);
    flowLayout->addWidget(new QLabel("Xon:"), 2, 0);
    flowLayout->addWidget(xonEdit_, 2, 1);
    flowLayout->addWidget(new QLabel("Xoff:"), 3, 0);
    flowLayout->addWidget(xoffEdit_, 3, 1);

    visa2Box_ = Box("VISA II Protocol", "Visa2CheckBox");
    lrcBox_ = Box("LRC", "LrcCheckBox");
    enqPauseBox_ = Box("ENQ Pause (seconds):", "EnqHalfSecCheckBox");
    // Toggling the box enables or disables the pause edit through UpdateRules.
    connect(enqPauseBox_, &QCheckBox::toggled, this, &OptionsDialog::UpdateRules);
    enqPauseEdit_ = Edit("EnqPauseEdit");
    // One dot is allowed here, so a pause such as "0.5" can be typed.
    enqPauseEdit_->installEventFilter(new DigitKeys(enqPauseEdit_, true));
    closePortBox_ = Box("Close Port on VISA 1 Hangup", "ClosePortCheckBox");
    spClientRetriesEdit_ = DigitsEdit("SPClientRetriesEdit");

    form->addRow(serialRadio_, comPortCombo_);
    form->addRow("&Baud Rate", baudCombo_);
    form->addRow("&Parity", parityCombo_);
    form->addRow("&Data bits:", bits);
    form->addRow("Stop bits:", stops);
    form->addRow(flow);
    form->addRow(visa2Box_, lrcBox_);
    form->addRow(enqPauseBox_, enqPauseEdit_);
    form->addRow(closePortBox_);
    form->addRow("Response Attempts", spClientRetriesEdit_);
    return group;
}

QWidget* OptionsDialog::SocketPortGroup()
{
    auto* group = new QGroupBox;
    auto* form = new QFormLayout(group);
    inHostEdit_ = Edit("DSInHostEdit");
    inPortEdit_ = DigitsEdit("DSInPortEdit");
    idleTimeoutEdit_ = DigitsEdit("DSIdleTimeoutEdit");
    allowedClientsEdit_ = Edit("DSAllowedClientsEdit");
    formatCombo_ = new QComboBox;
    formatCombo_->setObjectName("DSInSocketFormatComboBox");
    // The order of these names is what inboundFormatIndex counts.
    for (const std::string& name : InboundFormatNames())
        formatCombo_->addItem(Q(name));
    form->addRow(socketRadio_);
    form->addRow("Host", inHostEdit_);
    form->addRow("Port", inPortEdit_);
    form->addRow("Idle Timeout", idleTimeoutEdit_);
    form->addRow("Allowed Clients", allowedClientsEdit_);
    form->addRow("Format", formatCombo_);
    return group;
}

QWidget* OptionsDialog::LogPage()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    const QString all = "All Files (*)";
    debugFileEdit_ = Edit("DebugFileEdit");
    QPushButton* debugFile = Button("...", "DebugFileButton");
    connect(debugFile, &QPushButton::clicked, this, [this, all] { PickFile(debugFileEdit_, "Select Log File", all); });
    debugBox_ = Box("Write Messages", "DebugCheckBox");
    // Toggling the general log turns the serial-data box on or off through UpdateRules.
    connect(debugBox_, &QCheckBox::toggled, this, &OptionsDialog::UpdateRules);
    serialDebugBox_ = Box("Also, write all incoming serial port data.", "SPDebugCheckBox");
    netDebugFileEdit_ = Edit("NetDebugFileEdit");
    QPushButton* netDebugFile = Button("...", "SSLDebugFileButton");
    connect(netDebugFile, &QPushButton::clicked, this,
            [this, all] { PickFile(netDebugFileEdit_, "Select Network Log File", all); });
    netDebugBox_ = Box("Write Network Communications Messages", "NetDebugCheckBox");
    logKeepDaysEdit_ = DigitsEdit("LogKeepDaysEdit");
    claimDataCombo_ = new QComboBox;
    claimDataCombo_->setObjectName("LogClaimDataComboBox");
    claimDataCombo_->addItems({"Length and routing fields only", "Masked, without patient data",
                               "Whole claims, with patient data"});
    journalBox_ = Box("Keep the Claim Journal", "JournalCheckBox");
    // An empty field means the default, shown greyed in it.
    journalFileEdit_ = Edit("JournalFileEdit");
    // The default path is computed once, for the configuration named when the dialog is built.
    journalFileEdit_->setPlaceholderText(Q(DefaultJournalPath(GetConfigName())));
    journalDaysEdit_ = DigitsEdit("JournalDaysEdit");
    statusPortEdit_ = DigitsEdit("StatusPortEdit");
    // Five digits are enough for 65535, the largest TCP port.
    statusPortEdit_->setMaxLength(5);
    statusHostEdit_ = Edit("StatusHostEdit");
    statusHostEdit_->setPlaceholderText(Q(FallbackText(Setting("StatusHostName"))));
    systemIdEdit_ = Edit("SystemIdEdit");
    systemIdEdit_->setMaxLength(8);
    // textEdited fires only on user edits, so the setText below does not call this handler again.
    // The cursor is saved because setText moves it to the end: typing "a" into "AB|C" gives "ABAC"
    // with the cursor after the new A.
    connect(systemIdEdit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        int cursor = systemIdEdit_->cursorPosition();
        systemIdEdit_->setText(text.toUpper());
        systemIdEdit_->setCursorPosition(cursor);
    });
    pharmacyCombo_ = new QComboBox;
    pharmacyCombo_->setObjectName("PharmacyConfigComboBox");
    // The order of these names is what pharmacyConfig counts.
    for (const std::string& name : PharmacyConfigNames())
        pharmacyCombo_->addItem(Q(name));

    form->addRow("&Log File (except Network communications)", WithPicker(debugFileEdit_, debugFile));
    form->addRow(debugBox_);
    form->addRow(serialDebugBox_);
    form->addRow("Network Communications Log File", WithPicker(netDebugFileEdit_, netDebugFile));
    form->addRow(netDebugBox_);
    form->addRow("Days Logs Are Kept", logKeepDaysEdit_);
    form->addRow("Claims in the Logs", claimDataCombo_);
    form->addRow(journalBox_);
    form->addRow("Claim Journal File", journalFileEdit_);
    form->addRow("Claim Journal Days", journalDaysEdit_);
    form->addRow("Status Server Port", statusPortEdit_);
    form->addRow("Status Server Address", statusHostEdit_);
    form->addRow("System ID", systemIdEdit_);
    form->addRow("Pharmacy Configuration", pharmacyCombo_);
    return page;
}

bool OptionsDialog::Execute()
{
    // The controls are reloaded each time, so a change that was cancelled earlier does not show
    // again. The result is true only after OKButtonClick has saved and accepted.
    Load();
    return exec() == QDialog::Accepted;
}

void OptionsDialog::Load()
{
    // Each showing opens on the first tab.
    pages_->setCurrentIndex(0);
    // loaded_ is the base for Values; UpdateRules reads dialUpAvailable from it and ConfigureModem
    // edits tapiConfig in it.
    loaded_ = LoadOptionsValues(LoadPurpose::Dialog);
    Show(loaded_);
}

void OptionsDialog::Show(const OptionsValues& v)
{
    for (int i = 0; i < 3; ++i) {
        hostBox_[i]->setChecked(v.hostEnabled[i]);
        hostEdit_[i]->setText(Q(v.hostName[i]));
        portAEdit_[i]->setText(Q(v.portA[i]));
        portBEdit_[i]->setText(Q(v.portB[i]));
    }
    modemBox_->setChecked(v.connectViaTapi);
    modemNameEdit_->setText(Q(v.modemName));
    phoneEdit_->setText(Q(v.phoneNumber));
    statusPanelBox_->setChecked(v.showTapiStatusPanel);
    tapiReplyTimeoutEdit_->setText(Q(v.tapiReplyTimeout));
    tapiRetriesEdit_->setText(Q(v.tapiRetries));
    tapiRetryDelayEdit_->setText(Q(v.tapiRetryDelay));
    ShowDialUp(v);

    twofishBox_->setChecked(v.twofish);
    sslBox_->setChecked(v.ssl);
    certificateEdit_->setText(Q(v.certificateFile));
    caEdit_->setText(Q(v.caFile));
    passwordEdit_->setText(Q(v.clientPassword));
    verifyHostNameBox_->setChecked(v.verifyHostName);

    // Without clearing first, an exclusive group would refuse to uncheck its checked radio, and a
    // record with no data source would keep showing the old one.
    CheckNone(sourceGroup_);
    claimRadio_->setChecked(v.dataSource == DataSourceChoice::ClaimFiles);
    serialRadio_->setChecked(v.dataSource == DataSourceChoice::SerialPort);
    socketRadio_->setChecked(v.dataSource == DataSourceChoice::SocketPort);
    maskEdit_->setText(Q(v.claimFileMask));
    claimRetriesEdit_->setText(Q(v.claimFileRetries));
    claimRetryDelayEdit_->setText(Q(v.claimFileRetryDelay));
    trimBox_->setChecked(v.trimAtNewline);
    responseExtEdit_->setText(Q(v.responseFileExtension));
    responseFolderEdit_->setText(Q(v.responseFileFolder));
    archiveFolderEdit_->setText(Q(v.archiveFolder));
    archiveTimestampBox_->setChecked(v.archiveTimestamp);
    ShowSerialPort(v);
    inHostEdit_->setText(Q(v.inboundHost));
    inPortEdit_->setText(Q(v.inboundPort));
    idleTimeoutEdit_->setText(Q(v.idleTimeout));
    allowedClientsEdit_->setText(Q(v.allowedClients));
    // The index is used as it is; -1 leaves the combo with no selection.
    formatCombo_->setCurrentIndex(v.inboundFormatIndex);

    debugFileEdit_->setText(Q(v.debugFileName));
    debugBox_->setChecked(v.debugMessages);
    serialDebugBox_->setChecked(v.serialPortMessages);
    netDebugFileEdit_->setText(Q(v.netDebugFileName));
    netDebugBox_->setChecked(v.netDebugMessages);
    logKeepDaysEdit_->setText(Q(v.logKeepDays));
    claimDataCombo_->setCurrentIndex(v.logClaimData);
    journalBox_->setChecked(v.journalEnabled);
    journalFileEdit_->setText(Q(v.journalFileName));
    journalDaysEdit_->setText(Q(v.journalDays));
    statusPortEdit_->setText(Q(v.statusPort));
    statusHostEdit_->setText(Q(v.statusHost));
    systemIdEdit_->setText(Q(v.systemId));
    pharmacyCombo_->setCurrentIndex(v.pharmacyConfig);
    // Last, because it reads the boxes and radios set above.
    UpdateRules();
}

void OptionsDialog::ShowDialUp(const OptionsValues& v)
{
    CheckNone(connectionGroup_);
    lanRadio_->setChecked(v.lanSelected);
    dialUpRadio_->setChecked(v.dialUpSelected);
    // The entry list is rebuilt from the record; setCurrentText then picks the stored entry when
    // the list holds it.
    entryCombo_->clear();
    for (const std::string& entry : v.dialUpEntries)
        entryCombo_->addItem(Q(entry));
    entryCombo_->setCurrentText(Q(v.dialUpConnection));
    connectOnStartupBox_->setChecked(v.connectOnStartup);
    dialUserEdit_->setText(Q(v.dialUpUser));
    dialPasswordEdit_->setText(Q(v.dialUpPassword));
    dialPhoneEdit_->setText(Q(v.dialUpPhone));
    dialDomainEdit_->setText(Q(v.dialUpDomain));
    persistentBox_->setChecked(v.persistentConnection);
    connectTimeoutEdit_->setText(Q(v.connectTimeout));
    writeTimeoutEdit_->setText(Q(v.writeTimeout));
    overallTimeoutEdit_->setText(Q(v.overallTimeout));
}

void OptionsDialog::ShowSerialPort(const OptionsValues& v)
{
    comPortCombo_->clear();
    // Each item stores its port number as data. For example, ports 1 and 3 give "Direct to COM1"
    // and "Direct to COM3"; a stored 2 matches neither, findData returns -1 and no port is shown.
    for (int number : v.comPorts)
        comPortCombo_->addItem("Direct to COM" + QString::number(number), number);
    comPortCombo_->setCurrentIndex(comPortCombo_->findData(v.comNumber));
    // A rate missing from kBaudRates likewise shows no rate.
    baudCombo_->setCurrentIndex(baudCombo_->findData(v.baud));
    parityCombo_->setCurrentIndex(v.parity);
    dataBitsGroup_->button(v.dataBits)->setChecked(true);
    stopBitsGroup_->button(v.stopBits)->setChecked(true);
    dtrDsrBox_->setChecked(v.dtrDsr);
    rtsCtsBox_->setChecked(v.rtsCts);
    softwareTransmitBox_->setChecked(v.softwareTransmit);
    softwareReceiveBox_->setChecked(v.softwareReceive);
    xonEdit_->setText(Q(v.xonChar));
    xoffEdit_->setText(Q(v.xoffChar));
    visa2Box_->setChecked(v.visa2);
    lrcBox_->setChecked(v.lrc);
    enqPauseBox_->setChecked(v.enqPauseEnabled);
    enqPauseEdit_->setText(Q(v.enqPause));
    closePortBox_->setChecked(v.closePortOnHangup);
    spClientRetriesEdit_->setText(Q(v.spClientRetries));
}

OptionsValues OptionsDialog::Values() const
{
    // Starting from loaded_ carries through the fields that have no control, such as the entry and
    // port lists, dialUpAvailable and the modem settings block.
    OptionsValues v = loaded_;
    for (int i = 0; i < 3; ++i) {
        v.hostEnabled[i] = hostBox_[i]->isChecked();
        v.hostName[i] = S(hostEdit_[i]->text());
        v.portA[i] = S(portAEdit_[i]->text());
        v.portB[i] = S(portBEdit_[i]->text());
    }
    v.connectViaTapi = modemBox_->isChecked();
    v.modemName = S(modemNameEdit_->text());
    v.phoneNumber = S(phoneEdit_->text());
    v.showTapiStatusPanel = statusPanelBox_->isChecked();
    v.tapiReplyTimeout = S(tapiReplyTimeoutEdit_->text());
    v.tapiRetries = S(tapiRetriesEdit_->text());
    v.tapiRetryDelay = S(tapiRetryDelayEdit_->text());
    ReadDialUp(v);

    v.twofish = twofishBox_->isChecked();
    v.ssl = sslBox_->isChecked();
    v.certificateFile = S(certificateEdit_->text());
    v.caFile = S(caEdit_->text());
    v.clientPassword = S(passwordEdit_->text());
    v.verifyHostName = verifyHostNameBox_->isChecked();

    // None when no radio is checked, as Show leaves it for a record without a data source.
    v.dataSource = claimRadio_->isChecked()    ? DataSourceChoice::ClaimFiles
                   : serialRadio_->isChecked() ? DataSourceChoice::SerialPort
                   : socketRadio_->isChecked() ? DataSourceChoice::SocketPort
                                               : DataSourceChoice::None;
    v.claimFileMask = S(maskEdit_->text());
    v.claimFileRetries = S(claimRetriesEdit_->text());
    v.claimFileRetryDelay = S(claimRetryDelayEdit_->text());
    v.trimAtNewline = trimBox_->isChecked();
    v.responseFileExtension = S(responseExtEdit_->text());
    v.responseFileFolder = S(responseFolderEdit_->text());
    v.archiveFolder = S(archiveFolderEdit_->text());
    v.archiveTimestamp = archiveTimestampBox_->isChecked();
    ReadSerialPort(v);
    v.inboundHost = S(inHostEdit_->text());
    v.inboundPort = S(inPortEdit_->text());
    v.idleTimeout = S(idleTimeoutEdit_->text());
    v.allowedClients = S(allowedClientsEdit_->text());
    // The combo indices go out as they are, in the order in which the combos were filled.
    v.inboundFormatIndex = formatCombo_->currentIndex();

    v.debugFileName = S(debugFileEdit_->text());
    v.debugMessages = debugBox_->isChecked();
    v.serialPortMessages = serialDebugBox_->isChecked();
    v.netDebugFileName = S(netDebugFileEdit_->text());
    v.netDebugMessages = netDebugBox_->isChecked();
    v.logKeepDays = S(logKeepDaysEdit_->text());
    v.logClaimData = claimDataCombo_->currentIndex();
    v.journalEnabled = journalBox_->isChecked();
    v.journalFileName = S(journalFileEdit_->text());
    v.journalDays = S(journalDaysEdit_->text());
    v.statusPort = S(statusPortEdit_->text());
    v.statusHost = S(statusHostEdit_->text());
    v.systemId = S(systemIdEdit_->text());
    v.pharmacyConfig = pharmacyCombo_->currentIndex();
    return v;
}

void OptionsDialog::ReadDialUp(OptionsValues& v) const
{
    v.lanSelected = lanRadio_->isChecked();
    v.dialUpSelected = dialUpRadio_->isChecked();
    v.dialUpConnection = S(entryCombo_->currentText());
    v.connectOnStartup = connectOnStartupBox_->isChecked();
    v.dialUpUser = S(dialUserEdit_->text());
    v.dialUpPassword = S(dialPasswordEdit_->text());
    v.dialUpPhone = S(dialPhoneEdit_->text());
    v.dialUpDomain = S(dialDomainEdit_->text());
    v.persistentConnection = persistentBox_->isChecked();
    v.connectTimeout = S(connectTimeoutEdit_->text());
    v.writeTimeout = S(writeTimeoutEdit_->text());
    v.overallTimeout = S(overallTimeoutEdit_->text());
}

void OptionsDialog::ReadSerialPort(OptionsValues& v) const
{
    // With no port shown the index is -1 and the stored number becomes 0, so an unmatched COM2
    // comes back as 0.
    v.comNumber = comPortCombo_->currentIndex() < 0 ? 0 : comPortCombo_->currentData().toInt();
    // With no rate shown, currentData is an invalid QVariant and toInt gives 0.
    v.baud = baudCombo_->currentData().toInt();
    v.parity = parityCombo_->currentIndex();
    // checkedId() is -1 when no radio of the group is checked.
    v.dataBits = dataBitsGroup_->checkedId();
    v.stopBits = stopBitsGroup_->checkedId();
    v.dtrDsr = dtrDsrBox_->isChecked();
    v.rtsCts = rtsCtsBox_->isChecked();
    v.softwareTransmit = softwareTransmitBox_->isChecked();
    v.softwareReceive = softwareReceiveBox_->isChecked();
    v.xonChar = S(xonEdit_->text());
    v.xoffChar = S(xoffEdit_->text());
    v.visa2 = visa2Box_->isChecked();
    v.lrc = lrcBox_->isChecked();
    v.enqPauseEnabled = enqPauseBox_->isChecked();
    v.enqPause = S(enqPauseEdit_->text());
    v.closePortOnHangup = closePortBox_->isChecked();
    v.spClientRetries = S(spClientRetriesEdit_->text());
}

void OptionsDialog::UpdateRules()
{
    // Each enabled and echo state is derived from the controls alone, so any toggle can call this
    // in any order.
    serialDebugBox_->setEnabled(debugBox_->isChecked());
    enqPauseEdit_->setEnabled(enqPauseBox_->isChecked());
    passwordEdit_->setEchoMode(maskPasswordBox_->isChecked() ? QLineEdit::Password : QLineEdit::Normal);
    bool dialUp = dialUpRadio_->isChecked();
    // The dial-up radio can be used only when the loaded record says dial-up is available;
    // disabling it does not uncheck it.
    dialUpRadio_->setEnabled(loaded_.dialUpAvailable);
    // The entry list is enabled only for dial-up and only when it holds at least one entry.
    entryCombo_->setEnabled(dialUp && entryCombo_->count() > 0);
    connectOnStartupBox_->setEnabled(dialUp);
    for (QLineEdit* edit : {dialUserEdit_, dialPasswordEdit_, dialPhoneEdit_, dialDomainEdit_})
        edit->setEnabled(dialUp);
}

void OptionsDialog::SelectEntry()
{
    // Values reads the whole form, including the entry just picked; FillDialParameters fills in
    // that entry's dial fields, and only those four are copied back, so the user's other edits
    // stay.
    OptionsValues values = Values();
    FillDialParameters(values);
    dialUserEdit_->setText(Q(values.dialUpUser));
    dialPasswordEdit_->setText(Q(values.dialUpPassword));
    dialPhoneEdit_->setText(Q(values.dialUpPhone));
    dialDomainEdit_->setText(Q(values.dialUpDomain));
}

void OptionsDialog::SelectModem()
{
    QStringList names;
    // If the current name is not in the list, indexOf gives -1 and max turns it into 0, the first
    // modem. The list is not editable, and ok stays false on Cancel.
    for (const std::string& name : ModemDeviceNames())
        names << Q(name);
    bool ok = false;
    QString chosen = QInputDialog::getItem(this, "Select Modem", "Modem:", names,
                                           std::max<int>(0, names.indexOf(modemNameEdit_->text())), false, &ok);
    if (ok && !chosen.isEmpty())
        modemNameEdit_->setText(chosen);
}

// The modem's settings are text lines (InitString=..., Speed=...); they are
// kept here and stored by OK.
void OptionsDialog::ConfigureModem()
{
    // With no modem chosen there is nothing to configure: a beep and a note, and no change.
    if (modemNameEdit_->text().isEmpty()) {
        QApplication::beep();
        QMessageBox::information(this, "Options", "Select a modem prior to configuring it.");
        return;
    }
    // A reference into loaded_: the edit reaches the saved settings through Values and OK, and the
    // next Load replaces it if the dialog is cancelled.
    TapiConfigBlock& block = loaded_.tapiConfig;
    // The current text is the first block.size bytes, read as UTF-8.
    QString current = QString::fromUtf8(reinterpret_cast<const char*>(block.data.data()), static_cast<int>(block.size));
    bool ok = false;
    // The new text is cut to the capacity of block.data in bytes.
    QByteArray text = QInputDialog::getMultiLineText(this, "Modem Settings", modemNameEdit_->text(), current, &ok)
                          .toUtf8()
                          .left(static_cast<int>(block.data.size()));
    // On Cancel the block stays as it was.
    if (!ok)
        return;
    // Reset first, so the bytes past the new text are zero and size counts only the text.
    block = TapiConfigBlock{};
    block.size = static_cast<uint32_t>(text.size());
    std::copy(text.begin(), text.end(), block.data.begin());
}

void OptionsDialog::PickFile(QLineEdit* edit, const QString& title, const QString& filter)
{
    // A cancelled dialog returns an empty path, and the edit keeps its old text.
    QString path = QFileDialog::getOpenFileName(this, title, QString(), filter);
    if (!path.isEmpty())
        edit->setText(path);
}

void OptionsDialog::PickFolder(QLineEdit* edit)
{
    // The folder dialog opens at the folder the edit currently names.
    QString folder = QFileDialog::getExistingDirectory(this, QString(), edit->text());
    if (!folder.isEmpty())
        edit->setText(folder);
}

void OptionsDialog::PickClaimMask()
{
    std::string mask = S(maskEdit_->text());
    std::string folder = ExtractFolder(mask);
    QString initial = FolderExists(folder) ? Q(mask) : Q(ExtractFileName(mask));
    QFileDialog dialog(this, "Select Claim File Mask", FolderExists(folder) ? Q(folder) : QString(), initial);
    // AnyFile lets a wildcard name that matches no existing file be chosen, and
    // DontConfirmOverwrite skips the question when the name is an existing file.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    maskEdit_->setText(dialog.selectedFiles().front());
    // Picking a mask also makes claim files the data source.
    claimRadio_->setChecked(true);
}

void OptionsDialog::OKButtonClick()
{
    OptionsValues values = Values();
    // The checks stop at the first failure and may change values; question_ is asked whenever a
    // check needs the user to decide.
    std::vector<OptionsFailure> failures = RunOptionsChecks(values, *question_, CheckScope::FirstFailure);
    // The checks trimmed these; the edits show what will be saved.
    maskEdit_->setText(Q(values.claimFileMask));
    // The edits are updated even when a check failed, so the user corrects the trimmed text.
    responseExtEdit_->setText(Q(values.responseFileExtension));
    responseFolderEdit_->setText(Q(values.responseFileFolder));
    archiveFolderEdit_->setText(Q(values.archiveFolder));
    if (!failures.empty())
        return Fail(failures.front());
    // A failed save is shown and the dialog stays open with the user's input.
    try {
        SaveOptionsValues(values);
    } catch (const SettingsError& error) {
        showError(error.what());
        return;
    }
    // Accepted only after a successful save, which is what makes Execute return true.
    accept();
}

void OptionsDialog::Fail(const OptionsFailure& failure)
{
    // A failure with an empty message gives no beep and no box, but still opens its page and
    // focuses its control.
    if (!failure.message.empty()) {
        QApplication::beep();
        showError(failure.message);
    }
    // The page number is used directly as the tab index, as set up by the constructor's tab order.
    pages_->setCurrentIndex(static_cast<int>(failure.page));
    // A control name that matches no object leaves the focus where it was.
    if (auto* control = findChild<QWidget*>(Q(failure.control)))
        control->setFocus();
}

// Renders the program's windows into PNG files without a display, for the
// documentation: corvane-screenshots FOLDER

#include "app/headless_notifier.h"
#include "app/main_form.h"
#include "app/widgets/about_box.h"
#include "app/widgets/main_window.h"
#include "app/widgets/options_dialog.h"
#include "base/control_chars.h"
#include "journal/claim_journal.h"
#include "journal/journal_path.h"
#include "ports/comm_port.h"
#include "ports/null_modem.h"

#include <QApplication>
#include <QTabWidget>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace {

// Showing the widget and then processing events lets pending layout and paint work finish before
// grab() renders it. A write failure is reported and returned, but it does not stop the run.
bool Save(QWidget& widget, const QString& path)
{
    widget.show();
    QApplication::processEvents();
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "corvane-screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A morning's claims in the journal, for the window's list and counts.
void WriteSampleJournal()
{
    // DefaultJournalPath is resolved here, after main has pointed HOME and the XDG variables at
    // the temporary folder, so the sample journal lands in that folder.
    JournalOptions options;
    options.path = DefaultJournalPath("");
    ClaimJournal journal(options);
    // Each separator is a one-character string so it can be joined with the + operator.
    const std::string fs(1, kFs), gs(1, kGs), rs(1, kRs);
    struct Sample {
        const char* bin;
        const char* rx;
        char status;  // 0: answered locally with TUQ07
        const char* codes;
    };
    // There are four claims: two paid, one rejected with codes "7588", and one left unanswered so
    // the journal records a local TUQ07 answer.
    for (const Sample& sample : {Sample{"610066", "0412207", 'P', ""}, Sample{"004336", "0412208", 'R', "7588"},
                                 Sample{"610502", "0412209", 'P', ""}, Sample{"610066", "0412210", 0, ""}}) {
        std::string claim = std::string(sample.bin) + "51B1PCN1234567101" "1234567890     " "20261209" "SOFTWARE01"
                            + gs + rs + fs + "AM07" + fs + "EM1" + fs + "D2" + sample.rx;
        int64_t id = journal.Begin("socket", "192.168.1.20:50412", claim.data(), claim.size());
        journal.SetRoute(id, "switch.tuq.example:6670 TLS");
        if (sample.status) {
            std::string answer = "51B11A01" "1234567890     " "20261209" + gs + rs + fs + "AM21" + fs + "AN" + sample.status;
            // The codes are taken two characters at a time, so "7588" adds FB75 and then FB88. A
            // trailing odd character is dropped.
            for (size_t i = 0; i + 1 < std::string(sample.codes).size(); i += 2)
                answer += fs + "FB" + std::string(sample.codes).substr(i, 2);
            journal.Answered(id, answer.data(), answer.size());
        } else {
            journal.AnsweredLocally(id, "TUQ07");
        }
        journal.Finish(id, "written to the client");
    }
    // The journal is flushed so the main window, created next, reads all four claims.
    journal.Flush();
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvane-screenshots FOLDER\n");
        return 2;
    }
    // A private home: no settings and logs of the user's own show up.
    QTemporaryDir home;
    // These variables must be set before QApplication and the journal exist, because both take
    // their paths from them. The folder is removed when home goes out of scope at the end of main.
    setenv("HOME", qPrintable(home.path()), 1);
    setenv("XDG_CONFIG_HOME", qPrintable(home.path()), 1);
    setenv("XDG_RUNTIME_DIR", qPrintable(home.path()), 1);
    setenv("XDG_STATE_HOME", qPrintable(home.path()), 1);
    unsetenv("CORVANE_SETTINGS");
    // The offscreen platform has to be chosen before QApplication is constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath creates the folder and any missing parents, and it also succeeds when the folder
    // already exists.
    if (!folder.mkpath(".")) {
        std::fprintf(stderr, "corvane-screenshots: cannot make %s\n", argv[1]);
        return 1;
    }

    WriteSampleJournal();
    MainWindow window;
    HeadlessNotifier notifier;
    // An empty CommandLine gives the form its default behaviour.
    TFendralForm form(CommandLine{}, window, notifier);
    window.Attach(form, notifier);
    // A pharmacy system on the serial line: its lines light the lamps.
    NullModemPair cable;
    // The pharmacy opens end B of the cable, and the form's source port opens end A.
    TApdWinsockPort pharmacy;
    pharmacy.SetDevicePath(cable.PathB());
    pharmacy.SetOpen(true);
    TApdWinsockPort& source = form.Controller().Modem().SourcePort();
    source.SetDevicePath(cable.PathA());
    source.SetOpen(true);
    window.SetStatusText("Waiting for claim on serial port.");
    window.RefreshActions();

    bool saved = Save(window, folder.filePath("main-window.png"));
    AboutBox about(&window);
    // Save comes before "&& saved" so that every screenshot is still attempted after an earlier
    // one failed.
    saved = Save(about, folder.filePath("about-box.png")) && saved;
    about.close();

    OptionsDialog options(&window);
    options.Load();
    // There is one file per options page, numbered from 1: options-1.png, options-2.png and so on.
    for (int page = 0; page < options.Pages()->count(); ++page) {
        options.Pages()->setCurrentIndex(page);
        saved = Save(options, folder.filePath(QString("options-%1.png").arg(page + 1))) && saved;
    }
    // The source port is closed before the cable and the ports are destroyed.
    source.SetOpen(false);
    return saved ? 0 : 1;
}

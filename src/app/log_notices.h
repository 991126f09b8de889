#pragma once
#include <QObject>
#include <string>

class FormView;
class UserNotifier;

// Tells the user when a log cannot be written (a full disk) and when it is
// written again: a tray notification and the status text with the window,
// a standard-error line headless, and a general-log line for whoever reads
// that log. The log writers tell it on their own thread, the relay's
// included; the sentence is carried to the main thread.
class LogNotices : public QObject {
    Q_OBJECT
public:
    LogNotices(FormView& view, UserNotifier& notifier, QObject* parent = nullptr);
    ~LogNotices() override;

private:
    void Show(const std::string& sentence);

    FormView& view_;
    UserNotifier& notifier_;
};

#pragma once
#include <QObject>

#include <functional>
#include <string>

class UserNotifier;

// Tells the user when the claim journal's file was set aside as damaged or
// was found deleted or replaced: a tray notification with the window, a
// standard-error line headless, and --status's last error. The journal says
// it on the thread that found it; the sentence is carried to the main thread.
class JournalNotices : public QObject {
    Q_OBJECT
public:
    JournalNotices(UserNotifier& notifier, std::function<void(const std::string&)> noteError,
                   QObject* parent = nullptr);
    ~JournalNotices() override;

private:
    void Show(const std::string& sentence);

    UserNotifier& notifier_;
    std::function<void(const std::string&)> noteError_;
};

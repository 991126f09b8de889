#pragma once
#include <QJsonObject>
#include <QLocalServer>
#include <QObject>
#include <functional>
#include <optional>
#include <string>

class QLocalSocket;

// The local socket beside the lock: a second start on a desktop asks the
// running Corvane of the configuration to show its window, and --status
// asks what it is doing. A request is one line, "show" or "status"; a
// client that says nothing (an older Corvane's second start) asks to show.
class ShowRequestListener : public QObject {
    Q_OBJECT
public:
    // Only the process that holds the configuration's lock listens. Without
    // a window a show request is refused.
    ShowRequestListener(const std::string& configName, bool withWindow, QObject* parent = nullptr);

    void SetStatusSource(std::function<QJsonObject()> status) { status_ = std::move(status); }

signals:
    void ShowRequested();

private:
    void Accept();
    void Serve(QLocalSocket* socket);
    void Show(QLocalSocket* socket);

    QLocalServer server_;
    bool withWindow_;
    std::function<QJsonObject()> status_;
};

// True when the running Corvane of the configuration took the request.
bool AskRunningToShow(const std::string& configName);

// What the running Corvane of the configuration says it is doing. No
// connection: none runs, unless its socket refused this user. A connection
// without a document: it did not answer.
struct StatusAnswer {
    bool connected = false;
    bool refused = false;
    std::optional<QJsonObject> document;
};
StatusAnswer AskRunningStatus(const std::string& configName);

/*
 * Serves the configuration's local socket for show and status requests, and gives the client side
 * that sends them. ShowRequestListener reads one line of at most kLongestRequest bytes from each
 * connection. It answers "status" with the compact JSON from the status source, and "show" with
 * kShown or kNotShown. A connection still silent after kSilentClientMs is treated as a show
 * request. A "served" property on each socket keeps the timer and the readyRead handler from
 * answering twice. Ask connects, writes the request and reads until a newline arrives or a wait
 * runs out.
 */
#include "app/show_request.h"

#include "app/single_instance.h"
#include "base/general_log.h"
#include "base/service_folders.h"

#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

namespace {

const int kAnswerWaitMs = 5000;
// An older Corvane's second start sends nothing and waits for the answer.
const int kSilentClientMs = 1000;
// A request is a short word; anything longer is not one.
const qint64 kLongestRequest = 64;
const QByteArray kShown = "shown\n";
const QByteArray kNotShown = "no window\n";

}  // namespace

ShowRequestListener::ShowRequestListener(const std::string& configName, bool withWindow, QObject* parent)
    : QObject(parent)
    , withWindow_(withWindow)
{
    const QString path = QString::fromStdString(ShowRequestSocketPath(configName));
    // A socket file left by a Corvane that was killed; the lock says none runs.
    QLocalServer::removeServer(path);
    // A service's socket lets in the group that its runtime folder lets in:
    // an administrator's --status --system.
    server_.setSocketOptions(ServiceRuntimeFolder() ? QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption
                                                    : QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &ShowRequestListener::Accept);
    if (!server_.listen(path))
        LogMsg("A second start or --status cannot reach this Corvane: %s", server_.errorString().toUtf8().constData());
}

void ShowRequestListener::Accept()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        // The socket is deleted after it disconnects; the QPointer lets the timer below see that
        // it has gone.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Serve(socket); });
        QPointer<QLocalSocket> waiting(socket);
        // One timer per connection; it acts only on a socket still connected and not yet answered
        // by Serve.
        QTimer::singleShot(kSilentClientMs, this, [this, waiting] {
            if (waiting && waiting->state() == QLocalSocket::ConnectedState && waiting->property("served").isNull())
                Show(waiting);
        });
    }
}

void ShowRequestListener::Serve(QLocalSocket* socket)
{
    if (!socket->property("served").isNull())
        return;
    if (!socket->canReadLine()) {
        // With no full line yet, more than kLongestRequest bytes waiting means no valid request is
        // coming, so the connection is dropped; fewer bytes wait for the next readyRead.
        if (socket->bytesAvailable() > kLongestRequest)
            socket->abort();
        return;
    }
    // Marked before answering, so a later readyRead or the silence timer leaves the socket alone,
    // also after an abort.
    socket->setProperty("served", true);
    const QByteArray request = socket->readLine(kLongestRequest).trimmed();
    // A status request with no status source set is aborted like an unknown word.
    if (request == "status" && status_) {
        socket->write(QJsonDocument(status_()).toJson(QJsonDocument::Compact) + "\n");
        socket->disconnectFromServer();
    } else if (request == "show") {
        Show(socket);
    } else {
        socket->abort();
    }
}

void ShowRequestListener::Show(QLocalSocket* socket)
{
    socket->setProperty("served", true);
    if (withWindow_) {
        LogMsg("A second start asked for the window.");
        emit ShowRequested();
    }
    // The client always gets an answer, so a second start learns whether the window was shown or
    // not.
    socket->write(withWindow_ ? kShown : kNotShown);
    socket->disconnectFromServer();
}

namespace {

// The answer to a one-line request, up to the server's end of it.
std::optional<QByteArray> Ask(QLocalSocket& socket, const std::string& configName, const QByteArray& request)
{
    socket.connectToServer(QString::fromStdString(ShowRequestSocketPath(configName)));
    if (!socket.waitForConnected(kAnswerWaitMs))
        return std::nullopt;
    socket.write(request);
    socket.waitForBytesWritten(kAnswerWaitMs);
    QByteArray answer;
    // Reads until the answer ends in a newline or five seconds pass without data; the last readAll
    // picks up anything that came with the final wait.
    while (!answer.endsWith('\n') && socket.waitForReadyRead(kAnswerWaitMs))
        answer += socket.readAll();
    answer += socket.readAll();
    return answer;
}

} // namespace

bool AskRunningToShow(const std::string& configName)
{
    QLocalSocket socket;
    std::optional<QByteArray> answer = Ask(socket, configName, "show\n");
    return answer && answer->startsWith(kShown);
}

StatusAnswer AskRunningStatus(const std::string& configName)
{
    QLocalSocket socket;
    std::optional<QByteArray> answer = Ask(socket, configName, "status\n");
    StatusAnswer status;
    status.connected = answer.has_value();
    if (!answer) {
        // A connection refused for lack of access is told apart from no instance running.
        status.refused = socket.error() == QLocalSocket::SocketAccessError;
        return status;
    }
    QJsonDocument document = QJsonDocument::fromJson(*answer);
    if (document.isObject())
        status.document = document.object();
    return status;
}

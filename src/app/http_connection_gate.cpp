#include "app/http_connection_gate.h"

#include "base/general_log.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <unistd.h>

namespace {

// Printable ASCII, tab and line ends, and a request line of the form
// "GET /metrics HTTP/1.1" once it is complete. This server reads nothing
// else, and the HTTP server would wait for more of anything it cannot take.
bool LooksLikeHttp(const QByteArray& request)
{
    for (char c : request) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 || byte > 0x7e) && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    const qsizetype lineEnd = request.indexOf('\n');
    if (lineEnd < 0)
        return true;
    static const QRegularExpression requestLine("^[A-Z]+ [!-~]+ HTTP/1\\.[01]\r?$");
    return requestLine.match(QString::fromLatin1(request.left(lineEnd))).hasMatch();
}

// Content-Length and Transfer-Encoding both among the complete header
// lines: a proxy in front and this server could disagree on where the
// request ends, and the rest would pass as a request of its own.
bool HasTwoFramings(const QByteArray& request)
{
    bool length = false;
    bool chunking = false;
    const QList<QByteArray> lines = request.split('\n');
    // The first line is the request line, the last one not ended yet.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            break;
        const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
        length = length || name == "content-length";
        chunking = chunking || name == "transfer-encoding";
    }
    return length && chunking;
}

} // namespace

HttpConnectionGate::HttpConnectionGate(StatusServerLimits limits)
    : limits_(limits)
{
}

void HttpConnectionGate::Answered(QTcpSocket* socket)
{
    const auto connection = open_.find(socket);
    if (connection == open_.end())
        return;
    connection->request.clear();
    connection->wholeRequest->stop();
}

void HttpConnectionGate::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(static_cast<int>(descriptor));
        delete socket;
        return;
    }
    if (open_.size() >= StatusServer::kMaxConnections)
        RefuseForWantOfPlace(socket);
    else
        Admit(socket);
}

void HttpConnectionGate::Admit(QTcpSocket* socket)
{
    auto* wholeRequest = new QTimer(socket);
    wholeRequest->setSingleShot(true);
    wholeRequest->setInterval(limits_.wholeRequest);
    connect(wholeRequest, &QTimer::timeout, this, [this, socket] { Refuse(socket, "408 Request Timeout"); });
    open_.insert(socket, {{}, wholeRequest});
    // The place is free as soon as the connection closes; the socket itself
    // is deleted later.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Release(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket] { Release(socket); });
    // Connected before the HTTP server's own reader, so it runs first.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Received(socket); });
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, socket, &QTcpSocket::disconnectFromHost);
    connect(socket, &QTcpSocket::readyRead, idle, [idle] { idle->start(); });
    idle->start(limits_.idle);
    // A new connection's first request is due whole within the limit of
    // its connect, so that silent connections cannot hold every place.
    wholeRequest->start();
    addPendingConnection(socket);
}

void HttpConnectionGate::Received(QTcpSocket* socket)
{
    const auto connection = open_.find(socket);
    const QByteArray bytes = socket->peek(socket->bytesAvailable());
    if (connection == open_.end() || bytes.isEmpty())
        return;
    if (connection->request.isEmpty() && !connection->wholeRequest->isActive())
        connection->wholeRequest->start();
    connection->request += bytes;
    if (connection->request.size() > StatusServer::kMaxRequestBytes)
        Refuse(socket, "413 Payload Too Large");
    else if (!LooksLikeHttp(connection->request) || HasTwoFramings(connection->request))
        Refuse(socket, "400 Bad Request");
}

void HttpConnectionGate::Release(QTcpSocket* socket)
{
    const auto connection = open_.find(socket);
    if (connection == open_.end())
        return;
    connection->wholeRequest->stop();
    open_.erase(connection);
}

// The HTTP server does not see the connection's bytes any more, and its
// place is free.
void HttpConnectionGate::Refuse(QTcpSocket* socket, const char* status)
{
    Release(socket);
    disconnect(socket, &QTcpSocket::readyRead, parent(), nullptr);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->write(QByteArray("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
}

void HttpConnectionGate::RefuseForWantOfPlace(QTcpSocket* socket)
{
    ++refusals_;
    if (!sinceRefusalLogged_.isValid() || sinceRefusalLogged_.elapsed() >= limits_.refusalLogInterval.count()) {
        LogMsg("The status server refused a connection: all %d places are taken (%d refused since it started).",
               StatusServer::kMaxConnections, refusals_);
        sinceRefusalLogged_.start();
    }
    Refuse(socket, "503 Service Unavailable");
}

#include "app/status_server.h"

#include "app/metrics_text.h"

#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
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

} // namespace

// Counts the open connections and sees each request before the HTTP server
// reads it, so that none can grow without bound or hold a connection with
// bytes the server would wait on.
class ConnectionGate : public QTcpServer {
public:
    explicit ConnectionGate(std::chrono::milliseconds idleLimit)
        : idleLimit_(idleLimit)
    {
    }

    // The request so far was answered; the next one starts from nothing.
    void Answered(QTcpSocket* socket) { requests_[socket].clear(); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            ::close(static_cast<int>(descriptor));
            delete socket;
            return;
        }
        if (requests_.size() >= StatusServer::kMaxConnections) {
            Refuse(socket, "503 Service Unavailable");
            return;
        }
        requests_.insert(socket, {});
        connect(socket, &QObject::destroyed, this, [this, socket] { requests_.remove(socket); });
        // Connected before the HTTP server's own reader, so it runs first.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Received(socket); });
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket, &QTcpSocket::disconnectFromHost);
        connect(socket, &QTcpSocket::readyRead, idle, [idle] { idle->start(); });
        idle->start(idleLimit_);
        addPendingConnection(socket);
    }

private:
    void Received(QTcpSocket* socket)
    {
        QByteArray& request = requests_[socket];
        request += socket->peek(socket->bytesAvailable());
        if (request.size() > StatusServer::kMaxRequestBytes)
            Refuse(socket, "413 Payload Too Large");
        else if (!LooksLikeHttp(request))
            Refuse(socket, "400 Bad Request");
    }

    // The HTTP server does not see the connection's bytes any more.
    void Refuse(QTcpSocket* socket, const char* status)
    {
        disconnect(socket, &QTcpSocket::readyRead, parent(), nullptr);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->write(QByteArray("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    }

    std::chrono::milliseconds idleLimit_;
    QHash<QTcpSocket*, QByteArray> requests_;  // the open connections: bytes since their last answer
};

StatusServer::StatusServer(MetricsSource metrics, StatusSource status, std::chrono::milliseconds idleLimit)
    : metrics_(std::move(metrics))
    , status_(std::move(status))
    , idleLimit_(idleLimit)
{
}

bool StatusServer::Listen(const QString& host, quint16 port)
{
    QHostAddress address(host);
    if (address.isNull()) {
        const QHostInfo info = QHostInfo::fromName(host);
        if (info.addresses().isEmpty()) {
            error_ = "cannot resolve '" + host + "': " + info.errorString();
            return false;
        }
        address = info.addresses().first();
    }
    auto gate = std::make_unique<ConnectionGate>(idleLimit_);
    if (!gate->listen(address, port)) {
        error_ = gate->errorString();
        return false;
    }
    gate_ = gate.release();
    bind(gate_);
    return true;
}

quint16 StatusServer::Port() const
{
    return gate_ ? gate_->serverPort() : 0;
}

bool StatusServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    gate_->Answered(socket);
    const QString path = request.url().path();
    if (path != "/metrics" && path != "/status")
        return false;
    QHttpServerResponder responder = makeResponder(request, socket);
    if (request.method() != QHttpServerRequest::Method::Get)
        responder.write(QHttpServerResponder::StatusCode::MethodNotAllowed);
    else if (path == "/metrics")
        responder.write(QByteArray::fromStdString(metrics_()), kMetricsContentType);
    else
        responder.write(QJsonDocument(status_()));
    return true;
}

void StatusServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

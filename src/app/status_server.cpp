#include "app/status_server.h"

#include "app/metrics_text.h"

#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>

#include <unistd.h>

// Counts the open connections and the bytes of each request before the HTTP
// server reads them, so that neither can grow without bound.
class ConnectionGate : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

    // The request so far was answered; the next one starts from nothing.
    void Answered(QTcpSocket* socket) { received_[socket] = 0; }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            ::close(static_cast<int>(descriptor));
            delete socket;
            return;
        }
        if (received_.size() >= StatusServer::kMaxConnections) {
            Refuse(socket, "503 Service Unavailable");
            return;
        }
        received_.insert(socket, 0);
        connect(socket, &QObject::destroyed, this, [this, socket] { received_.remove(socket); });
        // Connected before the HTTP server's own reader, so it runs first.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Received(socket); });
        addPendingConnection(socket);
    }

private:
    void Received(QTcpSocket* socket)
    {
        qint64& received = received_[socket];
        received += socket->bytesAvailable();
        if (received <= StatusServer::kMaxRequestBytes)
            return;
        // The HTTP server must not read this request.
        disconnect(socket, &QTcpSocket::readyRead, parent(), nullptr);
        Refuse(socket, "413 Payload Too Large");
    }

    static void Refuse(QTcpSocket* socket, const char* status)
    {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->write(QByteArray("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    }

    QHash<QTcpSocket*, qint64> received_;  // the open connections: bytes since their last answer
};

StatusServer::StatusServer(MetricsSource metrics, StatusSource status, QObject* parent)
    : QAbstractHttpServer(parent)
    , metrics_(std::move(metrics))
    , status_(std::move(status))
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
    auto gate = std::make_unique<ConnectionGate>();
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

/*
 * An HTTP server that answers GET /metrics and GET /status from the two callbacks it was given,
 * behind an HttpConnectionGate that applies the limits. Listen resolves the host, opens the gate
 * and binds the server to it. handleRequest tells the gate that each request was answered and
 * serves the two paths; any other path gets missingHandler's 404.
 */
#include "app/status_server.h"

#include "app/http_connection_gate.h"
#include "app/metrics_text.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>

StatusServer::StatusServer(MetricsSource metrics, StatusSource status, StatusServerLimits limits)
    : metrics_(std::move(metrics))
    , status_(std::move(status))
    , limits_(limits)
{
}

bool StatusServer::Listen(const QString& host, quint16 port)
{
    QHostAddress address(host);
    // A host that is not a literal address is resolved by name, blocking the caller, and the first
    // address found is used.
    if (address.isNull()) {
        const QHostInfo info = QHostInfo::fromName(host);
        if (info.addresses().isEmpty()) {
            error_ = "cannot resolve '" + host + "': " + info.errorString();
            return false;
        }
        address = info.addresses().first();
    }
    auto gate = std::make_unique<HttpConnectionGate>(limits_);
    if (!gate->listen(address, port)) {
        error_ = gate->errorString();
        return false;
    }
    // The gate leaves the unique_ptr only once it listens, so a gate that failed to listen is
    // freed here.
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
    // Returning false sends the request on to missingHandler.
    if (path != "/metrics" && path != "/status")
        return false;
    QHttpServerResponder responder = makeResponder(request, socket);
    // Any method other than GET on a known path gets 405.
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

#pragma once
#include <QAbstractHttpServer>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <functional>
#include <string>

class HttpConnectionGate;

// How long the status server waits on its connections, and how often it
// logs that it refused one.
struct StatusServerLimits {
    // A connection that sends nothing for this long is closed.
    std::chrono::milliseconds idle = std::chrono::minutes(5);
    // A request not whole this long after its first byte is answered 408.
    std::chrono::milliseconds wholeRequest = std::chrono::seconds(10);
    // Refusals for want of a place are logged at most once per this.
    std::chrono::milliseconds refusalLogInterval = std::chrono::minutes(1);
};

// The HTTP status server on the main thread: GET /metrics in the Prometheus
// text format and GET /status with the --status document; any other path
// is 404 and any other method 405. A request that is not HTTP, or that
// carries both Content-Length and Transfer-Encoding, is answered 400, one
// that grows past kMaxRequestBytes 413, one not whole in time 408, a
// connection past kMaxConnections 503; each of these is then closed. A
// connection that sends nothing for the idle limit is closed too.
class StatusServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 16;
    static constexpr qint64 kMaxRequestBytes = 8 * 1024;

    using MetricsSource = std::function<std::string()>;
    using StatusSource = std::function<QJsonObject()>;
    StatusServer(MetricsSource metrics, StatusSource status, StatusServerLimits limits = {});

    // False, with Error() saying why, when host:port cannot be listened on.
    bool Listen(const QString& host, quint16 port);
    quint16 Port() const;
    QString Error() const { return error_; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    MetricsSource metrics_;
    StatusSource status_;
    StatusServerLimits limits_;
    HttpConnectionGate* gate_ = nullptr;
    QString error_;
};

#pragma once
#include <QAbstractHttpServer>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <functional>
#include <string>

class ConnectionGate;

// The HTTP status server on the main thread: GET /metrics in the Prometheus
// text format and GET /status with the --status document; any other path
// is 404 and any other method 405. A request that is not HTTP is answered
// 400, one that grows past kMaxRequestBytes 413, a connection past
// kMaxConnections 503; each of these is then closed. A connection that sends
// nothing for the idle limit is closed, so that stale ones free their place.
class StatusServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 16;
    static constexpr qint64 kMaxRequestBytes = 8 * 1024;
    static constexpr std::chrono::milliseconds kIdleLimit = std::chrono::minutes(5);

    using MetricsSource = std::function<std::string()>;
    using StatusSource = std::function<QJsonObject()>;
    StatusServer(MetricsSource metrics, StatusSource status, std::chrono::milliseconds idleLimit = kIdleLimit);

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
    std::chrono::milliseconds idleLimit_;
    ConnectionGate* gate_ = nullptr;
    QString error_;
};

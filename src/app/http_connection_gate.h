#pragma once
#include "app/status_server.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QTcpServer>

class QTcpSocket;
class QTimer;

// The status server's listener: it holds a place for each open connection
// and sees each request's bytes before the HTTP server reads them, so that
// no request can grow without bound, take its time, or hold a connection
// with bytes the HTTP server would wait on.
class HttpConnectionGate : public QTcpServer {
public:
    explicit HttpConnectionGate(StatusServerLimits limits);

    // The request so far was answered; the next one starts from nothing.
    void Answered(QTcpSocket* socket);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection {
        QByteArray request;  // the bytes since the last answer
        QTimer* wholeRequest = nullptr;
    };

    void Admit(QTcpSocket* socket);
    void Received(QTcpSocket* socket);
    // The connection closed, or is closing: its place is free.
    void Release(QTcpSocket* socket);
    void Refuse(QTcpSocket* socket, const char* status);
    void RefuseForWantOfPlace(QTcpSocket* socket);

    StatusServerLimits limits_;
    QHash<QTcpSocket*, Connection> open_;  // the places taken
    QElapsedTimer sinceRefusalLogged_;
    int refusals_ = 0;
};

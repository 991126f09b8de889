#pragma once
#include "ports/port_device.h"

#include <QHostInfo>
#include <QTcpSocket>

#include <netinet/in.h>

#include <optional>
#include <string>
#include <utility>

// A TCP client connection. Connecting starts from the event loop after
// construction and ends in Connected or Failed; a live connection ends in
// Disconnected (and Failed first when it broke rather than closed).
class SocketDevice : public PortDevice {
    Q_OBJECT
public:
    enum class Link {
        Any,
        // To this process's relay: bound first to the address it connects
        // to and known by that address and port (base/own_links) until it
        // closes, so that the relay can tell it from other clients.
        OwnRelay,
    };

    // `service` is a port number or a service name ("telnet"); an unknown
    // service raises EPortError. `readLimit` bounds what the socket buffers.
    SocketDevice(const std::string& host, const std::string& service, qint64 readLimit, Link link = Link::Any);
    ~SocketDevice() override;

    bool IsConnected() const;

    QByteArray Read(qint64 max) override;
    qint64 Write(const QByteArray& data) override;
    qint64 BytesQueued() const override;
    void Close() override;
    void SetReadSuspended(bool) override {}
    void SetOutputLines(bool, bool) override {}
    ModemLevels Levels() const override { return {}; }

signals:
    void Connected();
    void Disconnected();
    void Failed(int errorCode);

private:
    void OnSocketError(QAbstractSocket::SocketError error);
    void ConnectAsOwnLink(const QHostInfo& found, quint16 port);
    void ForgetOwnLink();

    QTcpSocket socket_;
    bool closed_ = false;
    // The local address in its IPv6 form and the port (base/own_links).
    std::optional<std::pair<in6_addr, quint16>> ownLink_;
};

// The port layer's error code for a Qt socket error.
int SocketErrorCode(QAbstractSocket::SocketError error);

// A port number from its text: decimal digits or a TCP service name.
quint16 ServicePort(const std::string& service);

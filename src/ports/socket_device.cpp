#include "ports/socket_device.h"

#include "base/own_links.h"
#include "ports/port_errors.h"

#include <arpa/inet.h>

#include <cerrno>
#include <netdb.h>

#include <charconv>
#include <cstring>

quint16 ServicePort(const std::string& service)
{
    unsigned value = 0;
    const char* end = service.data() + service.size();
    const auto [ptr, ec] = std::from_chars(service.data(), end, value);
    if (!service.empty() && ec == std::errc() && ptr == end && value > 0 && value <= 65535)
        return static_cast<quint16>(value);
    if (const servent* entry = getservbyname(service.c_str(), "tcp"))
        return ntohs(static_cast<uint16_t>(entry->s_port));
    throw EPortError(ecBadSetting, "Unknown port number or service name '" + service + "'");
}

int SocketErrorCode(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError: return ECONNRESET;
    case QAbstractSocket::HostNotFoundError: return ecHostNotFound;
    case QAbstractSocket::SocketAccessError: return EACCES;
    case QAbstractSocket::SocketResourceError: return ENOBUFS;
    case QAbstractSocket::SocketTimeoutError: return ETIMEDOUT;
    case QAbstractSocket::NetworkError: return ENETUNREACH;
    case QAbstractSocket::AddressInUseError: return EADDRINUSE;
    case QAbstractSocket::SocketAddressNotAvailableError: return EADDRNOTAVAIL;
    case QAbstractSocket::UnsupportedSocketOperationError: return EOPNOTSUPP;
    default: return ecSocketFailure;
    }
}

SocketDevice::SocketDevice(const std::string& host, const std::string& service, qint64 readLimit, Link link)
{
    const quint16 port = ServicePort(service);
    socket_.setReadBufferSize(readLimit);
    connect(&socket_, &QTcpSocket::connected, this, &SocketDevice::Connected);
    connect(&socket_, &QTcpSocket::disconnected, this, &SocketDevice::Disconnected);
    connect(&socket_, &QTcpSocket::errorOccurred, this, &SocketDevice::OnSocketError);
    connect(&socket_, &QTcpSocket::readyRead, this, &SocketDevice::ReadyRead);
    connect(&socket_, &QTcpSocket::bytesWritten, this, &SocketDevice::ReadyWrite);
    // Started from the event loop, so that even an immediate failure reaches
    // the port as an event after Open has returned.
    const QString hostName = QString::fromStdString(host);
    QMetaObject::invokeMethod(this, [this, hostName, port, link] {
        if (closed_)
            return;
        if (link == Link::Any)
            socket_.connectToHost(hostName, port);
        else
            QHostInfo::lookupHost(hostName, this, [this, port](const QHostInfo& found) { ConnectAsOwnLink(found, port); });
    }, Qt::QueuedConnection);
}

SocketDevice::~SocketDevice()
{
    ForgetOwnLink();
}

namespace {

// Where the relay listens, found as the relay resolves its host: the first
// IPv4 address, else the first IPv6 one. A relay on every address (0.0.0.0,
// ::) is reached on loopback, where the address connected from is the one
// the relay sees.
QHostAddress RelayAddress(const QHostInfo& found)
{
    QHostAddress chosen;
    for (auto protocol : {QAbstractSocket::IPv4Protocol, QAbstractSocket::IPv6Protocol}) {
        for (const QHostAddress& address : found.addresses()) {
            if (chosen.isNull() && address.protocol() == protocol)
                chosen = address;
        }
    }
    if (chosen == QHostAddress::AnyIPv4)
        return QHostAddress(QHostAddress::LocalHost);
    if (chosen == QHostAddress::AnyIPv6)
        return QHostAddress(QHostAddress::LocalHostIPv6);
    return chosen;
}

// The address in its IPv6 form; Qt maps an IPv4 address (::ffff:a.b.c.d).
in6_addr IPv6Form(const QHostAddress& address)
{
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    in6_addr form{};
    std::memcpy(form.s6_addr, bytes.c, sizeof form.s6_addr);
    return form;
}

} // namespace

// The link connects to the relay's address from that same address.
void SocketDevice::ConnectAsOwnLink(const QHostInfo& found, quint16 port)
{
    if (closed_)
        return;
    const QHostAddress target = RelayAddress(found);
    if (target.isNull()) {
        emit Failed(ecHostNotFound);
        return;
    }
    if (!socket_.bind(target, 0)) {
        emit Failed(SocketErrorCode(socket_.error()));
        return;
    }
    ownLink_ = std::make_pair(IPv6Form(target), socket_.localPort());
    AddOwnLink(ownLink_->first, ownLink_->second);
    socket_.connectToHost(target, port);
}

void SocketDevice::ForgetOwnLink()
{
    if (ownLink_)
        RemoveOwnLink(ownLink_->first, ownLink_->second);
    ownLink_.reset();
}

void SocketDevice::OnSocketError(QAbstractSocket::SocketError error)
{
    // A peer that closes in order ends the connection; that is a disconnect,
    // not a failure.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    emit Failed(SocketErrorCode(error));
}

bool SocketDevice::IsConnected() const
{
    return socket_.state() == QAbstractSocket::ConnectedState;
}

QByteArray SocketDevice::Read(qint64 max)
{
    // Nothing to read before the connection is up (or after it has gone).
    if (max <= 0 || !socket_.isOpen())
        return {};
    return socket_.read(max);
}

qint64 SocketDevice::Write(const QByteArray& data)
{
    if (!IsConnected() || data.isEmpty())
        return 0;
    return socket_.write(data);
}

qint64 SocketDevice::BytesQueued() const
{
    return socket_.bytesToWrite();
}

void SocketDevice::Close()
{
    closed_ = true;
    socket_.disconnect(this);
    // What the program wrote last (a final reply) still goes to the system;
    // nothing waits for it.
    socket_.flush();
    socket_.abort();
    ForgetOwnLink();
}

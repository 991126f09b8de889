/*
 * A minimal HTTP/1.1 client for tests on a localhost socket. Bytes are gathered into received_,
 * and TakeResponse cuts one complete response at a time from its head and Content-Length. The
 * waits poll through WaitFor, so they end on success, on disconnect, or when WaitFor gives up.
 */
#include "http_client.h"

#include "wait_for.h"

#include <QHostAddress>

QByteArray HttpResponse::Header(const QByteArray& name) const
{
    for (const QByteArray& line : headers.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // colon > 0 skips lines with no header name. Names match without regard to case, and the
        // first match wins.
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

HttpClient::HttpClient(std::uint16_t port)
{
    socket_.connectToHost(QHostAddress::LocalHost, port);
    // Ends on success or on a refused connection; the constructor does not report which.
    WaitFor([this] { return socket_.state() == QAbstractSocket::ConnectedState ||
                            socket_.state() == QAbstractSocket::UnconnectedState; });
}

void HttpClient::Send(const QByteArray& bytes)
{
    socket_.write(bytes);
    socket_.flush();
}

std::optional<HttpResponse> HttpClient::TakeResponse()
{
    const qsizetype headEnd = received_.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    HttpResponse response;
    const QByteArray head = received_.left(headEnd);
    const qsizetype lineEnd = head.indexOf("\r\n");
    const QByteArray statusLine = lineEnd < 0 ? head : head.left(lineEnd);
    // With no header lines, the headers stay empty. CRLF becomes LF so that Header can split on
    // '\n'.
    response.headers = lineEnd < 0 ? QByteArray() : head.mid(lineEnd + 2);
    response.headers.replace("\r\n", "\n");
    const QList<QByteArray> parts = statusLine.split(' ');
    // The status is the second word of the status line, e.g. "HTTP/1.1 200 OK" gives 200. It is 0
    // when there is no second word.
    response.status = parts.size() > 1 ? parts[1].toInt() : 0;
    // A missing or unreadable Content-Length gives 0, so the body is empty.
    const qsizetype length = response.Header("Content-Length").toLongLong();
    // Waits for the whole body. If the head ends at 40 and the length is 5, 49 bytes are needed.
    if (received_.size() < headEnd + 4 + length)
        return std::nullopt;
    response.body = received_.mid(headEnd + 4, length);
    // Only this response is removed, so bytes of a following response stay buffered.
    received_.remove(0, headEnd + 4 + length);
    return response;
}

std::optional<HttpResponse> HttpClient::Next()
{
    std::optional<HttpResponse> response;
    WaitFor([this, &response] {
        received_ += socket_.readAll();
        response = TakeResponse();
        // Also stops when the peer closes, giving nullopt if the response is incomplete.
        return response || socket_.state() == QAbstractSocket::UnconnectedState;
    });
    return response;
}

bool HttpClient::WaitClosed()
{
    return WaitFor([this] {
        received_ += socket_.readAll();
        return socket_.state() == QAbstractSocket::UnconnectedState;
    });
}

std::optional<HttpResponse> HttpGet(std::uint16_t port, const QByteArray& path)
{
    HttpClient client(port);
    // Opens a new connection for each request and reads only its first response.
    client.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return client.Next();
}

#pragma once
// An HTTP/1.1 client on loopback for the status server's tests: raw bytes
// out, whole responses (status, headers, Content-Length body) back. Waits
// run the event loop, so the server may live in the test's own thread.

#include <QByteArray>
#include <QTcpSocket>

#include <cstdint>
#include <optional>

struct HttpResponse {
    int status = 0;
    QByteArray headers;  // the lines after the status line
    QByteArray body;

    // The value of a header, by its name in any case; empty when absent.
    QByteArray Header(const QByteArray& name) const;
};

class HttpClient {
public:
    // Connects to 127.0.0.1:port; Connected() says whether it did.
    explicit HttpClient(std::uint16_t port);
    bool Connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }

    void Send(const QByteArray& bytes);
    // The next whole response; nothing when the connection closed first or
    // none came within the (generous) limit.
    std::optional<HttpResponse> Next();
    // True when the server closes the connection within the limit.
    bool WaitClosed();
    void Close() { socket_.abort(); }

private:
    std::optional<HttpResponse> TakeResponse();

    QTcpSocket socket_;
    QByteArray received_;
};

// One request on a connection of its own: "GET <path> HTTP/1.1".
std::optional<HttpResponse> HttpGet(std::uint16_t port, const QByteArray& path);

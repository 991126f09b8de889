/*
 * Accepts TCP connections and serves each one on its own thread with a ClientConnection. Every
 * connection gets the same options, TLS context and authorizations counter. listen must succeed
 * before run. run waits on the listening socket, an eventfd that finishing threads bump, and the
 * caller's stop descriptor. Finished connections are joined and closed as they end, and the rest
 * are shut down in stopAll. Each Connection lives on the heap, so the pointer a thread holds stays
 * valid while connections_ grows.
 */
#include "switch_server.h"

#include "client_connection.h"
#include "socket_address.h"
#include "system_error_text.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

SwitchServer::SwitchServer(const SwitchOptions& options, SSL_CTX* tls)
    : options_(options), tls_(tls)
{
}

SwitchServer::~SwitchServer()
{
    // Threads are stopped and joined before finishedEvent_ is closed, because each thread's last
    // act is a write to it.
    stopAll();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    if (finishedEvent_ >= 0)
        ::close(finishedEvent_);
}

bool SwitchServer::listen(std::string& error)
{
    SocketAddress address;
    if (!ResolveSocketAddress(options_.host, options_.port, address, error))
        return false;

    listenFd_ = ::socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    // An eventfd adds its writes together, so several threads finishing between two polls cost
    // only one read.
    finishedEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listenFd_ < 0 || finishedEvent_ < 0) {
        error = "cannot create a socket: " + SystemErrorText();
        return false;
    }
    int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listenFd_, address.Get(), address.length) != 0
        || ::listen(listenFd_, SOMAXCONN) != 0) {
        error = "cannot listen on " + options_.host + ":" + std::to_string(options_.port) + ": "
            + SystemErrorText();
        return false;
    }
    ::getsockname(listenFd_, address.Get(), &address.length);
    port_ = address.Port();
    return true;
}

void SwitchServer::run(int stopFd)
{
    for (;;) {
        // The array is rebuilt on each pass, since poll overwrites revents.
        pollfd fds[3] = {{listenFd_, POLLIN, 0}, {finishedEvent_, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("tuq-switch-sim: poll");
            break;
        }
        // A stop request wins over pending accepts and finished connections in the same wake-up;
        // stopAll handles the rest.
        if (fds[2].revents)
            break;
        if (fds[1].revents)
            reapFinished();
        if (fds[0].revents)
            accept();
    }
    stopAll();
}

void SwitchServer::accept()
{
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        // Transient failures, such as a client that hung up before accept, are dropped without a
        // message.
        if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
            std::perror("tuq-switch-sim: accept");
        return;
    }
    auto connection = std::make_unique<Connection>();
    Connection* c = connection.get();
    c->fd = fd;
    int number = ++accepted_;
    if (options_.verbose)
        std::fprintf(stderr, "tuq-switch-sim: connection %d accepted\n", number);
    c->thread = std::thread([this, c, number] {
        ClientConnection(c->fd, number, options_, tls_, authorizations_).run();
        // finished is set before the eventfd write, so the reap that the write wakes finds this
        // connection marked.
        c->finished = true;
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(finishedEvent_, &one, sizeof one);
    });
    connections_.push_back(std::move(connection));
}

void SwitchServer::reapFinished()
{
    std::uint64_t count;
    // The read clears the counter; because it does not say which connections finished, every entry
    // is checked.
    [[maybe_unused]] ssize_t n = ::read(finishedEvent_, &count, sizeof count);
    for (auto it = connections_.begin(); it != connections_.end();) {
        Connection& c = **it;
        if (!c.finished) {
            ++it;
            continue;
        }
        // The thread has already set finished and written its last byte, so join returns at once.
        c.thread.join();
        ::close(c.fd);
        it = connections_.erase(it);
    }
}

void SwitchServer::stopAll()
{
    // Shutting the sockets down wakes every thread from its wait or read.
    for (auto& c : connections_)
        ::shutdown(c->fd, SHUT_RDWR);
    for (auto& c : connections_) {
        c->thread.join();
        ::close(c->fd);
    }
    connections_.clear();
}

/*
 * Binds a nonblocking Unix datagram socket at a path and appends every datagram received to one
 * growing string; Await polls that string through WaitFor until a text appears. The destructor
 * closes the socket and removes the path.
 */
#pragma once
#include "wait_for.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// systemd's end of $NOTIFY_SOCKET: a datagram socket in the test's home.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : path_(path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf truncates a path longer than sun_path rather than overrunning it; the bind
        // check then reports the path.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    }
    ~NotifySocket()
    {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    // Every message so far, in order, each ending with an empty line.
    const std::string& Messages()
    {
        char buffer[4096];
        // Nonblocking, so recv returns -1 once the queue is empty and the loop stops; an empty
        // datagram also stops it for this call.
        for (ssize_t got; (got = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
            messages_ += std::string(buffer, static_cast<size_t>(got)) + "\n\n";
        return messages_;
    }
    bool Await(const std::string& text, size_t from = 0)
    {
        // from lets a caller skip text matched before, for example the size of Messages() taken
        // earlier.
        return WaitFor([&] { return Messages().find(text, from) != std::string::npos; });
    }

private:
    std::string path_;
    int fd_ = -1;
    std::string messages_;
};

/*
 * Wraps one serial device for the modem dialogue. The constructor opens the device non-blocking,
 * takes an exclusive lock, applies 8N1 settings with no parity at the requested speed and discards
 * stale bytes; the destructor closes it. write and readByte wait with poll for at most the given
 * time-out. readByte hands out bytes one at a time from a buffer refilled by reads of up to 512
 * bytes.
 */
#include "serial_line.h"

#include "ports/port_errors.h"
#include "ports/serial_line_device.h"
#include "system_error_text.h"
#include "base/write_all.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

SerialLine::SerialLine(const std::string& device, int baud) : device_(device)
{
    // O_NONBLOCK keeps open and read from blocking, and waiting is left to poll in waitFor;
    // O_NOCTTY keeps the device from becoming the controlling terminal.
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        throw DialogueError("cannot open " + device + ": " + SystemErrorText());
    // A non-blocking exclusive flock fails at once when another process holds the lock on the
    // device.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0)
        closeAndFail(device + " is in use by another program");
    termios tio{};
    if (!::isatty(fd_) || ::tcgetattr(fd_, &tio) != 0)
        closeAndFail(device + " is not a serial device");
    try {
        SetLineTermios(tio, LineSettings{baud, pNone, 8, 1});
    } catch (const EPortError& e) {
        closeAndFail(device + ": " + e.what());
    }
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0)
        closeAndFail("cannot set up " + device + ": " + SystemErrorText());
    // Whatever was waiting belongs to an earlier conversation.
    ::tcflush(fd_, TCIOFLUSH);
}

// Closes the descriptor before throwing, because a constructor that throws never runs the
// destructor.
void SerialLine::closeAndFail(const std::string& message)
{
    ::close(fd_);
    throw DialogueError(message);
}

SerialLine::~SerialLine()
{
    ::close(fd_);
}

bool SerialLine::waitFor(short events, int timeoutMs)
{
    pollfd p{fd_, events, 0};
    int ready;
    do
        ready = ::poll(&p, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        throw DialogueError("cannot wait on " + device_ + ": " + SystemErrorText());
    return ready > 0;
}

void SerialLine::write(const std::string& bytes, int timeoutMs)
{
    auto waitWritable = [&] {
        if (!waitFor(POLLOUT, timeoutMs))
            throw DialogueError("the line " + device_ + " took no data for the whole time-out");
        return true;
    };
    if (!WriteAll(fd_, bytes, waitWritable))
        throw DialogueError("cannot write to " + device_ + ": " + SystemErrorText());
}

std::optional<char> SerialLine::readByte(int timeoutMs)
{
    while (pendingAt_ == pending_.size()) {
        if (!waitFor(POLLIN, timeoutMs))
            return std::nullopt;
        char buf[512];
        ssize_t got = ::read(fd_, buf, sizeof buf);
        // A wake-up with nothing to read, or an interrupted read, goes back to waiting.
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // A read of 0 is end of file and fails like an error, without system error text.
        if (got <= 0)
            throw DialogueError("the line " + device_ + " was closed or failed while reading"
                                + (got < 0 ? ": " + SystemErrorText() : std::string()));
        pending_.assign(buf, static_cast<size_t>(got));
        pendingAt_ = 0;
    }
    return pending_[pendingAt_++];
}

/*
 * Owns the serial device of the modem simulator. open takes an exclusive lock, sets raw line
 * settings and drops stale bytes, and reopen retries open after the far end went away. Every wait
 * goes through waitFor, which polls the device together with the stop descriptor, so read, write
 * and reopen all end as soon as a stop is requested.
 */
#include "modem_line.h"

#include "ports/serial_line_device.h"
#include "system_error_text.h"
#include "base/write_all.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

// writeLimitMs bounds each wait for the device to take output; reopen tries every reopenStepMs for
// up to reopenLimitMs.
constexpr int writeLimitMs = 10000;
constexpr int reopenLimitMs = 30000;
constexpr int reopenStepMs = 250;

}  // namespace

ModemLine::ModemLine(std::string device, int stopFd) : device_(std::move(device)), stopFd_(stopFd)
{
}

ModemLine::~ModemLine()
{
    close();
}

void ModemLine::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool ModemLine::open(std::string& error)
{
    close();
    fd_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot open " + device_ + ": " + SystemErrorText();
        return false;
    }
    termios tio{};
    // LOCK_NB makes the open fail at once when another program holds the device, instead of
    // waiting.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0)
        error = device_ + " is in use by another program";
    else if (!::isatty(fd_) || ::tcgetattr(fd_, &tio) != 0)
        error = device_ + " is not a serial device";
    else {
        SetLineTermios(tio, LineSettings{});
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0)
            error = "cannot set up " + device_ + ": " + SystemErrorText();
    }
    if (!error.empty()) {
        close();
        return false;
    }
    // Whatever was waiting belongs to an earlier conversation.
    ::tcflush(fd_, TCIOFLUSH);
    return true;
}

bool ModemLine::reopen(std::string& error)
{
    close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(reopenLimitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        error.clear();
        if (open(error))
            return true;
        pollfd stop{stopFd_, POLLIN, 0};
        // The pause between tries doubles as the stop check; a stop leaves error empty, which the
        // caller takes as a clean end.
        if (::poll(&stop, 1, reopenStepMs) > 0) {
            error.clear();
            return false;
        }
    }
    error = device_ + " did not come back: " + error;
    return false;
}

bool ModemLine::waitFor(short events, int timeoutMs, short& revents)
{
    pollfd fds[2] = {{fd_, events, 0}, {stopFd_, POLLIN, 0}};
    int ready;
    do
        ready = ::poll(fds, 2, timeoutMs);
    while (ready < 0 && errno == EINTR);
    revents = ready > 0 ? fds[0].revents : 0;
    // Returns false only when the stop descriptor is readable, even if the device is ready too; a
    // timeout returns true with revents 0.
    return ready <= 0 || fds[1].revents == 0;
}

ModemLine::Input ModemLine::read(std::string& bytes)
{
    for (;;) {
        short revents = 0;
        if (!waitFor(POLLIN, -1, revents))
            return Input::Stop;
        char buf[512];
        ssize_t got = ::read(fd_, buf, sizeof buf);
        if (got > 0) {
            bytes.assign(buf, static_cast<size_t>(got));
            return Input::Bytes;
        }
        // The far end of a pty gone: end of file, EIO or a hang-up.
        if (got == 0 || (errno != EAGAIN && errno != EINTR))
            return Input::Lost;
    }
}

bool ModemLine::write(const std::string& bytes)
{
    return WriteAll(fd_, bytes, [this] {
        short revents = 0;
        // The callback returns false on a stop, on the timeout (revents 0), or on an error or
        // hang-up of the device.
        return waitFor(POLLOUT, writeLimitMs, revents) && revents != 0 && !(revents & (POLLERR | POLLHUP));
    });
}

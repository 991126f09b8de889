#include "base/write_all.h"

#include <cerrno>
#include <unistd.h>

// Loops writing the unwritten rest of bytes; when the descriptor takes nothing, waitWritable
// decides whether to try again.
bool WriteAll(int fd, std::string_view bytes, const std::function<bool()>& waitWritable)
{
    while (!bytes.empty()) {
        ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote > 0) {
            bytes.remove_prefix(static_cast<size_t>(wrote));
            continue;
        }
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0 && errno != EAGAIN)
            return false;
        // A write of 0 sets no errno, so EIO gives the caller a reason if the wait declines.
        if (wrote == 0)
            errno = EIO;
        if (!waitWritable || !waitWritable())
            return false;
    }
    return true;
}

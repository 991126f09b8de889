#include "base/append_line.h"

#include "base/system_path.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// 0, or the errno of the write that failed.
int WriteWhole(int fd, const std::string& line)
{
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

AppendResult AppendLines(const std::string& path, const std::vector<std::string>& lines)
{
    AppendResult result;
    if (path.empty())
        return result;
    // The logs hold whole claims (names, dates of birth): owner only.
    int fd = ::open(ToSystemPath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    result.opened = true;
    for (const std::string& line : lines) {
        if (int error = WriteWhole(fd, line)) {
            result.error = error;
            break;
        }
    }
    ::close(fd);
    return result;
}

#include "base/append_line.h"

#include "base/system_path.h"
#include "base/write_all.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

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
        if (!WriteAll(fd, line)) {
            result.error = errno;
            break;
        }
    }
    ::close(fd);
    return result;
}

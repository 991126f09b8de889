/*
 * Appends lines to a file, either in one call or in two halves for a writer that keeps the
 * descriptor open between them.
 */
#include "base/append_line.h"

#include "base/system_path.h"
#include "base/write_all.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

AppendResult AppendLines(const std::string& path, const std::vector<std::string>& lines)
{
    AppendResult result;
    // An empty path writes nothing and returns opened false with error 0.
    if (path.empty())
        return result;
    int fd = OpenForAppend(path);
    if (fd < 0) {
        // errno is read at once, before close or anything else can change it.
        result.error = errno;
        return result;
    }
    result.opened = true;
    result.error = WriteLines(fd, lines);
    ::close(fd);
    return result;
}

int OpenForAppend(const std::string& path)
{
    // The logs hold whole claims (names, dates of birth): owner only.
    return ::open(ToSystemPath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

int WriteLines(int fd, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        // Writing stops at the first failed line; lines already written stay in the file.
        if (!WriteAll(fd, line))
            return errno;
    }
    return 0;
}

/*
 * Thin POSIX wrappers that report failure as the system error number rather than throwing: an
 * existence test that rejects folders, deletion, overwriting and syncing an existing file,
 * creating a new uniquely named file, and a same-folder test by device and inode.
 */
#include "sources/file_io.h"

#include "base/write_all.h"

#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio {

bool FileExists(const std::string& path)
{
    struct stat info {};
    // stat follows links, so a link to a regular file counts as existing, while a folder or a
    // dangling link does not.
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

int DeleteFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int WriteWholeFile(const std::string& path, const std::string& data)
{
    // Without O_CREAT a missing file fails with ENOENT, and O_NOFOLLOW makes a link as the final
    // name fail rather than be written through.
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // The first error wins; close still runs after a failed write or sync so the descriptor is
    // released.
    int error = WriteAll(fd, data) ? 0 : errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

int CreateUniqueFile(const std::string& folder, std::string& path)
{
    // mkstemp would make the file private (0600), but the pharmacy system
    // must be able to read what we leave for it.
    static const char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // O_EXCL makes the open fail with EEXIST on a taken name, so only that case tries again; any
    // other error returns -1 at once, with path set to the failing candidate and errno kept.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string candidate = folder + "TuqN";
        for (int i = 0; i < 6; ++i)
            candidate += letters[QRandomGenerator::global()->bounded(62)];
        int fd = ::open(candidate.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            path = candidate;
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

bool SameFolder(const std::string& first, const std::string& second)
{
    struct stat one {};
    struct stat two {};
    return ::stat(first.c_str(), &one) == 0 &&
           ::stat(second.c_str(), &two) == 0 && one.st_dev == two.st_dev &&
           one.st_ino == two.st_ino;
}

}  // namespace fileio

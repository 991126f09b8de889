/*
 * Creates a chain of folders and flushes a folder's entries to disk.
 */
#include "base/folders.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ParentFolder(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    // "/x" and "x" both have an empty parent, which ends the recursion.
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

} // namespace

int MakeFolders(const std::string& folder, mode_t mode, std::string& failedPart)
{
    if (folder.empty())
        return 0;
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return 0;
        failedPart = folder;
        return ENOTDIR;
    }
    // Parents are made first, from the top down, through recursion.
    if (int error = MakeFolders(ParentFolder(folder), mode, failedPart))
        return error;
    // EEXIST counts as success, since another process may have made the folder in the meantime.
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        failedPart = folder;
        return errno;
    }
    return 0;
}

void SyncFolder(const std::string& folder)
{
    std::string path = folder.empty() ? std::string(".") : folder;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

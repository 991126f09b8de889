/*
 * Finds the runtime folder and names the lock file and the show-request socket in it. It also
 * takes or tests the per-configuration flock. SingleInstance keeps the descriptor open for its
 * whole life, because the lock lasts only while the descriptor stays open. InstanceRunning only
 * opens the file for reading and tries a shared lock.
 */
#include "app/single_instance.h"

#include "base/file_name_safe.h"
#include "base/folders.h"
#include "base/service_folders.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::string RuntimeFolder()
{
    if (std::optional<std::string> folder = PrivateRuntimeFolder())
        return *folder;
    std::string folder = "/tmp/corvane-" + std::to_string(::getuid());
    std::string failedPart;
    MakeFolders(folder, 0700, failedPart);
    return folder;
}

namespace {

// The configuration's files in the runtime folder, by their ending.
std::string InstanceFile(const std::string& configName, const char* ending)
{
    return RuntimeFolder() + "/Corvane.exe - " + FileNameSafe(configName) + ending;
}

std::string LockPath(const std::string& configName)
{
    return InstanceFile(configName, ".lock");
}

} // namespace

std::string ShowRequestSocketPath(const std::string& configName)
{
    return InstanceFile(configName, ".show");
}

bool InstanceRunning(const std::string& configName)
{
    int fd = ::open(LockPath(configName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A shared lock that would block means another process holds the exclusive one; success or any
    // other failure reads as not running, and close drops any shared lock taken.
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

SingleInstance::SingleInstance(const std::string& configName)
    : path_(LockPath(configName))
{
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = std::strerror(errno);
        return;
    }
    // LOCK_NB returns at once: EWOULDBLOCK means another process holds the lock, and any other
    // errno is kept as an error.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        heldElsewhere_ = (errno == EWOULDBLOCK);
        if (!heldElsewhere_)
            error_ = std::strerror(errno);
        ::close(fd);
        return;
    }
    // The members of a service's group may look at its lock (past the
    // umask that keeps the service's other files private).
    if (ServiceRuntimeFolder())
        ::fchmod(fd, 0640);
    // Kept open until destruction; closing it releases the lock.
    fd_ = fd;
}

SingleInstance::~SingleInstance()
{
    if (fd_ >= 0)
        ::close(fd_);
}

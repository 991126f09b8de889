/*
 * Reads the settings file and replaces it atomically, keeping the last parse so repeated reads of
 * an unchanged file skip the parse. ReadSettingsFile opens and fstats the file and compares its
 * stamp with the one kept under parsedMutex; it reads and parses the bytes only when they differ,
 * and a missing file gives an empty document. UpdateSettingsFile takes an exclusive flock on a
 * sibling lock file and rereads the document. It then applies the caller's change, writes a synced
 * temporary file beside the settings file, renames it over the settings file and drops the kept
 * parse. Each failure throws SettingsFileError tagged with its stage.
 */
#include "config/settings_file.h"

#include "base/folders.h"
#include "base/read_all.h"
#include "base/service_folders.h"
#include "base/write_all.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ErrnoText()
{
    // Reads errno at the moment of the call, so callers must build their message before any other
    // system call can overwrite it.
    return std::strerror(errno);
}

// Closes a descriptor when the scope ends (which also drops a flock).
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over and stops the destructor from closing it, so a caller can close it
    // itself and check the result.
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

void LockExclusively(int fd, const std::string& lockPath)
{
    // A signal that interrupts the wait gives EINTR and the lock is tried again; any other error
    // throws. The lock lasts until the descriptor is closed.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            throw SettingsFileError(SettingsFileError::Stage::Write,
                                    "cannot lock " + lockPath + ": " + ErrnoText());
    }
}

// Writes text to a fresh temporary file in folder and returns its name.
std::string WriteTemporaryFile(const std::string& path, const std::string& text)
{
    // mkostemp turns the six X's into a unique suffix, so the temporary file lies in the same
    // folder as path and the later rename stays within one filesystem.
    std::string name = path + ".XXXXXX";
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0)
        throw SettingsFileError(SettingsFileError::Stage::Write,
                                "cannot create a temporary file beside " + path + ": " +
                                    ErrnoText());
    // Mode 0600 because the settings include passwords. fsync runs before the rename, so the new
    // name never points at unwritten data. Closing through release lets a failed close count as a
    // failed write.
    if (::fchmod(fd.get(), 0600) != 0 || !WriteAll(fd.get(), text) || ::fsync(fd.get()) != 0 ||
        ::close(fd.release()) != 0) {
        // The message is built before unlink, which may change errno.
        std::string reason = "cannot write " + name + ": " + ErrnoText();
        ::unlink(name.c_str());
        throw SettingsFileError(SettingsFileError::Stage::Write, reason);
    }
    return name;
}

// What tells one version of the file from another without reading it.
struct FileStamp {
    // Device and inode change when a rename replaces the file, so a rewrite with the same size and
    // times still gives a different stamp.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Earlier(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool SameStamp(const FileStamp& a, const FileStamp& b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           SameTime(a.modified, b.modified) && SameTime(a.changed, b.changed);
}

FileStamp StampOf(const struct stat& status)
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

// The last file parsed; the relay thread reads settings too.
struct ParsedFile {
    std::string path;
    FileStamp stamp;
    std::shared_ptr<const RegDocument> document;
};
std::mutex parsedMutex;
// Holds a shared pointer, so a caller keeps its document after ForgetParsedFile clears this.
ParsedFile parsed;

std::shared_ptr<const RegDocument> ParsedVersion(const std::string& path, const FileStamp& stamp)
{
    std::lock_guard<std::mutex> lock(parsedMutex);
    // The path must match too, because SettingsFilePath depends on environment variables.
    if (parsed.document && parsed.path == path && SameStamp(parsed.stamp, stamp))
        return parsed.document;
    return nullptr;
}

void ForgetParsedFile()
{
    std::lock_guard<std::mutex> lock(parsedMutex);
    parsed = ParsedFile{};
}

// File times come from the kernel's coarse clock. A change made in the same
// tick as the read may leave every time stamp as it was, so a file changed
// no earlier than the read began is parsed again next time.
void KeepParsedFile(const std::string& path, const FileStamp& stamp, const timespec& readStart,
                    const std::shared_ptr<const RegDocument>& document)
{
    std::lock_guard<std::mutex> lock(parsedMutex);
    // Example: the read began at 10.004 s on the coarse clock. A file modified at 9.990 s is kept;
    // one modified at 10.004 s is not, and it is parsed again.
    if (Earlier(stamp.modified, readStart) && Earlier(stamp.changed, readStart))
        parsed = ParsedFile{path, stamp, document};
    else
        parsed = ParsedFile{};
}

}  // namespace

SettingsFileError::SettingsFileError(Stage stage, const std::string& reason)
    : std::runtime_error(reason), stage_(stage)
{
}

std::string UserHomeFolder()
{
    // An empty HOME counts as unset. Without a passwd entry the result is "".
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

std::string SettingsFilePath()
{
    // Order of choice: CORVANE_SETTINGS, then the service's configuration folder, then
    // XDG_CONFIG_HOME, then ~/.config.
    const char* explicitFile = std::getenv("CORVANE_SETTINGS");
    if (explicitFile && *explicitFile)
        return explicitFile;
    if (std::optional<std::string> service = ServiceConfigurationFolder())
        return *service + "/Corvane.reg";
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored.
    std::string folder = configHome && configHome[0] == '/' ? std::string(configHome)
                                                            : UserHomeFolder() + "/.config";
    return folder + "/Tuq Network/Corvane.reg";
}

std::string WithSettingsFileProblem(const std::string& text)
{
    std::string path = SettingsFilePath();
    struct stat info {};
    // Any stat failure, whatever its errno, is reported as a missing file.
    if (::stat(path.c_str(), &info) != 0)
        return text + "  The settings file '" + path + "' does not exist.";
    if (info.st_size == 0)
        return text + "  The settings file '" + path + "' is empty.";
    return text;
}

std::shared_ptr<const RegDocument> ReadSettingsFile(const std::string& path)
{
    // The clock is read before opening, so a change made while reading cannot count as earlier
    // than the read.
    timespec readStart{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &readStart);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // A missing file or a missing folder in its path gives an empty document, so every getter
        // falls back to its default.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::make_shared<const RegDocument>();
        throw SettingsFileError(SettingsFileError::Stage::Read,
                                "cannot open settings file " + path + ": " + ErrnoText());
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw SettingsFileError(SettingsFileError::Stage::Read,
                                "cannot read settings file " + path + ": " + ErrnoText());
    const FileStamp stamp = StampOf(status);
    // On a match the bytes are not read at all.
    if (auto document = ParsedVersion(path, stamp))
        return document;

    std::string bytes;
    if (!ReadAll(fd.get(), bytes))
        throw SettingsFileError(SettingsFileError::Stage::Read,
                                "cannot read settings file " + path + ": " + ErrnoText());
    try {
        // A parse error becomes a Read-stage error that names the failing line.
        auto document = std::make_shared<const RegDocument>(RegDocument::Parse(bytes));
        KeepParsedFile(path, stamp, readStart, document);
        return document;
    } catch (const RegFormatError& error) {
        throw SettingsFileError(SettingsFileError::Stage::Read,
                                "settings file " + path + " line " +
                                    std::to_string(error.line()) + " cannot be read: " +
                                    error.what());
    }
}

void UpdateSettingsFile(const std::string& path, const std::function<void(RegDocument&)>& change)
{
    std::string folder = std::filesystem::path(path).parent_path().string();
    std::string part;
    if (int error = MakeFolders(folder, 0777, part))
        throw SettingsFileError(SettingsFileError::Stage::CreateFolder,
                                "cannot create folder " + folder + ": " + std::strerror(error));

    // The lock lives in its own file: the settings file itself is replaced
    // by every write, so a lock on it would not exclude the next writer.
    std::string lockPath = path + ".lock";
    FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        throw SettingsFileError(SettingsFileError::Stage::Write,
                                "cannot open " + lockPath + ": " + ErrnoText());
    LockExclusively(lock.get(), lockPath);

    // The document is reread under the lock, so changes by another writer since an earlier read
    // are not lost. The kept document is const and shared, so a copy is changed.
    RegDocument document = *ReadSettingsFile(path);
    change(document);
    std::string temporary = WriteTemporaryFile(path, document.ToText());
    // rename replaces the file in one step: a reader opens either the old file or the new one,
    // never a partial one.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        std::string reason = "cannot replace " + path + ": " + ErrnoText();
        ::unlink(temporary.c_str());
        throw SettingsFileError(SettingsFileError::Stage::Write, reason);
    }
    // Clears the kept parse so no reader is handed the document from before this write.
    ForgetParsedFile();
    SyncFolder(folder);
}

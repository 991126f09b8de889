/*
 * Reads a claim file only when it is a regular file, so links, FIFOs and devices are refused with
 * a reason for people and, where the system gave one, its errno. It checks with lstat before
 * opening and fstat after, and reads at most one byte past the size limit, so an overlong file is
 * caught without reading all of it. The file's device, inode, size and modification time are kept,
 * so a later StatIdentity call can tell whether the entry changed. UnframeClaim then takes off the
 * trailing line ends, can cut at the first remaining line break, and strips STX, ETX and LRC
 * framing.
 */
#include "sources/claim_file_reader.h"

#include "base/control_chars.h"
#include "base/format_text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileIdentity IdentityOf(const struct stat& info)
{
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

ClaimFileContent Refused(const std::string& reason, int error = 0)
{
    ClaimFileContent content;
    content.reason = reason;
    content.error = error;
    return content;
}

std::string SystemReason(const char* action, int error)
{
    // Example: error 2 while opening gives "Error(2) opening it: No such file or directory".
    return FormatText("Error(%d) %s it: %s", error, action, std::strerror(error));
}

// Reads up to limit + 1 bytes, so that a longer file shows itself.
int ReadAtMost(int fd, size_t limit, std::string& data)
{
    // The buffer is one byte larger than limit, so a file that fills it is longer than allowed.
    // The loop ends at end of file or when the buffer is full. The result is the errno, or 0 on
    // success, never -1; EINTR retries.
    data.resize(limit + 1);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t got = ::read(fd, data.data() + done, data.size() - done);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<size_t>(got);
    }
    data.resize(done);
    return 0;
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

bool StatIdentity(const std::string& path, FileIdentity& identity)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    identity = IdentityOf(info);
    return true;
}

ClaimFileContent ReadClaimFile(const std::string& path)
{
    // Looking before opening keeps open() away from devices, where opening
    // alone can have effects (a serial line raises DTR).
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0)
        return Refused(SystemReason("looking at", errno), errno);
    if (S_ISLNK(before.st_mode))
        return Refused("it is a symbolic link, not a claim file");
    if (!S_ISREG(before.st_mode))
        return Refused("it is not a regular file");

    // O_NOFOLLOW makes open fail with ELOOP if the entry became a link after lstat. O_NONBLOCK
    // keeps open from hanging if a FIFO was swapped in.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (error == ELOOP)
            return Refused("it is a symbolic link, not a claim file");
        return Refused(SystemReason("opening", error), error);
    }
    // The entry may have been replaced between the look and the open.
    struct stat info {};
    // fstat checks the object actually opened, not the name looked at before.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Refused("it is not a regular file");
    }
    ClaimFileContent content;
    int error = ReadAtMost(fd, kMaxClaimFileSize, content.data);
    ::close(fd);
    if (error != 0)
        return Refused(SystemReason("reading", error), error);
    // A size above the limit means ReadAtMost got its extra byte.
    if (content.data.size() > kMaxClaimFileSize)
        return Refused(FormatText("it is longer than a claim can be (%d bytes)",
                                  static_cast<int>(kMaxClaimFileSize)));
    content.ok = true;
    // The identity comes from the opened descriptor, so it describes the bytes in data.
    content.identity = IdentityOf(info);
    return content;
}

UnframedClaim UnframeClaim(std::string data, bool trimAtNewline)
{
    UnframedClaim result;
    // Example: "\x02ABC\x03Z\r\n" becomes "\x02ABC\x03Z". With no inner line break, STX goes next,
    // then "Z" after the ETX is kept as lrcByte, which leaves "ABC".
    while (!data.empty() && (data.back() == '\r' || data.back() == '\n'))
        data.pop_back();
    if (trimAtNewline) {
        size_t lineEnd = data.find_first_of("\r\n");
        if (lineEnd != std::string::npos) {
            // Example: "AB\nCD\n" is trimmed to "AB\nCD" (5 bytes), so cutAt is 2, lengthBeforeCut
            // is 5, and the claim becomes "AB".
            result.cutAt = lineEnd;
            result.lengthBeforeCut = data.size();
            data.resize(lineEnd);
        }
    }
    std::string& claim = result.claim = std::move(data);
    if (!claim.empty() && claim.front() == kStx) {
        result.hadStx = true;
        claim.erase(0, 1);
    }
    if (!claim.empty() && claim.back() == kEtx) {
        result.hadEtx = true;
        claim.pop_back();
    } else if (claim.size() >= 2 && claim[claim.size() - 2] == kEtx) {
        result.hadEtx = true;
        result.lrcByte = static_cast<unsigned char>(claim.back());
        claim.resize(claim.size() - 2);
    }
    return result;
}

#include "base/daily_log.h"

#include "base/log_clock.h"
#include "base/rename_no_replace.h"
#include "base/system_path.h"
#include "base/time_text.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// A neighbour rotates a log once a day; a path that changes under every open
// is no log of ours, and its lines go where the last open put them.
constexpr int kOpenAttempts = 8;

year_month_day LocalDate(int64_t ms)
{
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm fields {};
    localtime_r(&seconds, &fields);
    return year_month_day{std::chrono::year{fields.tm_year + 1900},
                          std::chrono::month{static_cast<unsigned>(fields.tm_mon + 1)},
                          std::chrono::day{static_cast<unsigned>(fields.tm_mday)}};
}

int64_t LastWriteMs(const struct stat& info)
{
    return int64_t{info.st_mtim.tv_sec} * 1000 + info.st_mtim.tv_nsec / 1000000;
}

struct LogName {
    std::string folder;  // with its trailing '/', or empty
    std::string stem;
    std::string extension;
};

LogName SplitLogName(const std::string& file)
{
    const size_t slash = file.find_last_of('/');
    LogName name;
    name.folder = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    const fs::path leaf = fs::path(file.substr(name.folder.size()));
    name.stem = leaf.stem().string();
    name.extension = leaf.extension().string();
    return name;
}

// The day in "<stem>-YYYYMMDD<ext>", or nothing for any other name.
std::optional<sys_days> RotatedDay(const LogName& log, const std::string& leaf)
{
    const std::string prefix = log.stem + "-";
    if (leaf.size() != prefix.size() + 8 + log.extension.size() || leaf.compare(0, prefix.size(), prefix) != 0
        || leaf.compare(prefix.size() + 8, std::string::npos, log.extension) != 0)
        return std::nullopt;
    const std::string digits = leaf.substr(prefix.size(), 8);
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const year_month_day date{std::chrono::year{std::stoi(digits.substr(0, 4))},
                              std::chrono::month{static_cast<unsigned>(std::stoi(digits.substr(4, 2)))},
                              std::chrono::day{static_cast<unsigned>(std::stoi(digits.substr(6, 2)))}};
    if (!date.ok())
        return std::nullopt;
    return sys_days{date};
}

struct OpenLog {
    int fd = -1;
    bool locked = false;  // false where the file system has no locks: then it is never rotated
    struct stat info {};
};

bool LockFile(int fd)
{
    int result;
    do
        result = ::flock(fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

bool StillNamedBy(const std::string& file, const struct stat& info)
{
    struct stat named {};
    return ::stat(file.c_str(), &named) == 0 && named.st_dev == info.st_dev && named.st_ino == info.st_ino;
}

// Opens file and takes the writers' lock. A neighbour may have rotated the
// file between our open and our lock: then the path names a new file (or
// none yet), and that is opened instead.
OpenLog OpenLocked(const std::string& file)
{
    OpenLog log;
    for (int attempt = 1;; ++attempt) {
        log.fd = OpenForAppend(file);
        if (log.fd < 0)
            return log;
        log.locked = LockFile(log.fd);
        if (::fstat(log.fd, &log.info) != 0)
            log.locked = false;
        if (!log.locked || StillNamedBy(file, log.info) || attempt == kOpenAttempts)
            return log;
        ::close(log.fd);
    }
}

// Only a plain file rotates: a log named /dev/stderr or a pipe stays where it is.
bool WrittenOnAnEarlierDay(const struct stat& info, int64_t nowMs)
{
    return S_ISREG(info.st_mode) && info.st_size > 0
           && sys_days{LocalDate(LastWriteMs(info))} < sys_days{LocalDate(nowMs)};
}

// The file's time is its last line's moment, so that its day is the day of
// the lines it holds whichever clock the log reads.
void StampLastWrite(int fd, int64_t nowMs)
{
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(nowMs / 1000), static_cast<long>(nowMs % 1000) * 1000000}};
    ::futimens(fd, times);
}

} // namespace

std::string RotatedLogName(const std::string& path, int64_t ms)
{
    const LogName name = SplitLogName(ToSystemPath(path));
    return name.folder + name.stem + "-" + TimeText(ms, "%Y%m%d", TimeZone::Local) + name.extension;
}

void RemoveExpiredLogs(const std::string& path, int keepDays, int64_t nowMs)
{
    if (path.empty() || keepDays <= 0)
        return;
    const LogName name = SplitLogName(ToSystemPath(path));
    const sys_days today{LocalDate(nowMs)};
    const fs::path folder = name.folder.empty() ? fs::path(".") : fs::path(name.folder);
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::optional<sys_days> day = RotatedDay(name, it->path().filename().string());
        std::error_code ignored;
        if (day && (today - *day).count() > keepDays && fs::is_regular_file(it->symlink_status(ignored)))
            fs::remove(it->path(), ignored);
    }
}

AppendResult AppendToDailyLog(const std::string& path, int keepDays, const LogLinesAt& linesAt)
{
    if (path.empty())
        return {};
    if (keepDays <= 0)
        return AppendLines(path, linesAt(LogClockMs()));

    const std::string file = ToSystemPath(path);
    AppendResult result;
    OpenLog log = OpenLocked(file);
    if (log.fd < 0) {
        result.error = errno;
        return result;
    }
    // Read under the lock, so that the lines of every writer stand in the
    // order of their stamps and in the file of their day.
    const int64_t now = LogClockMs();
    // Never over another file: a rotated file of that day already there (the
    // clock was set back) keeps its lines, and the current file goes on.
    if (log.locked && WrittenOnAnEarlierDay(log.info, now)
        && RenameNoReplace(file, RotatedLogName(file, LastWriteMs(log.info))) == 0) {
        RemoveExpiredLogs(file, keepDays, now);
        ::close(log.fd);
        log = OpenLocked(file);
        if (log.fd < 0) {
            result.error = errno;
            return result;
        }
    }
    result.opened = true;
    result.error = WriteLines(log.fd, linesAt(now));
    if (S_ISREG(log.info.st_mode))
        StampLastWrite(log.fd, now);
    ::close(log.fd);
    return result;
}

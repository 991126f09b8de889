/*
 * Detects whether standard error is read by the journal, and prefixes error lines with their
 * priority only when it is.
 */
#include "base/journal_stream.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

bool StandardErrorIsJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char rest = 0;
    // %c catches any trailing character, so only exactly two numbers with nothing after them are
    // accepted.
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2)
        return false;
    struct stat status {};
    // Descriptor 2 is standard error.
    if (::fstat(2, &status) != 0)
        return false;
    return status.st_dev == device && status.st_ino == inode;
}

void WriteStandardErrorLine(LinePriority priority, const std::string& line)
{
    std::string text;
    // Without the journal, the line goes out with no prefix.
    if (StandardErrorIsJournal())
        text = "<" + std::to_string(static_cast<int>(priority)) + ">";
    text += line;
    text += '\n';
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

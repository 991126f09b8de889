#pragma once
#include <string>
#include <vector>

// Appends whole lines to a file that is opened and closed for this call. Each
// line leaves in a single write() on an O_APPEND descriptor, so concurrent
// writers (threads or processes) never interleave inside a line.
// A new file is readable and writable by its owner only. Folders are never
// created.
struct AppendResult {
    bool opened = false;
    int error = 0;  // errno of the failed open or write; 0 when all was written
};
AppendResult AppendLines(const std::string& path, const std::vector<std::string>& lines);

// The two halves of AppendLines for a writer that holds the file meanwhile:
// the descriptor (-1 and errno when it cannot be opened), and the lines
// written into it (0, or the errno of the failed write).
int OpenForAppend(const std::string& path);
int WriteLines(int fd, const std::vector<std::string>& lines);

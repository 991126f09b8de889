#include "base/read_all.h"

#include <cerrno>
#include <unistd.h>

// Reads in 8192-byte chunks until a read returns 0; bytes appended before a failing read stay in
// bytes.
bool ReadAll(int fd, std::string& bytes)
{
    char buffer[8192];
    while (true) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            return true;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.append(buffer, static_cast<size_t>(count));
    }
}

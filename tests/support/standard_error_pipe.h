#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Standard error goes into a pipe for the test's life, as under systemd.
class StandardErrorPipe {
public:
    StandardErrorPipe()
    {
        std::fflush(stderr);
        EXPECT_EQ(::pipe(ends_), 0);
        saved_ = ::dup(2);
        ::dup2(ends_[1], 2);
    }
    ~StandardErrorPipe()
    {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    // "<dev>:<ino>" of the pipe, as systemd sets $JOURNAL_STREAM.
    std::string DeviceAndInode() const
    {
        struct stat status {};
        ::fstat(ends_[1], &status);
        return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    }
    std::string Read()
    {
        std::fflush(stderr);
        char buffer[4096];
        ssize_t got = ::read(ends_[0], buffer, sizeof buffer);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    }

private:
    int ends_[2] = {-1, -1};
    int saved_ = -1;
};

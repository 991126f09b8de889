/*
 * Tests WriteAll on a nonblocking pipe. With a wait callback that drains the pipe, a megabyte far
 * beyond the pipe's buffer must arrive whole. Without a callback, or with a bad descriptor, the
 * write fails and errno names the reason.
 */
#include "base/write_all.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

class Pipe {
public:
    // O_NONBLOCK makes a write to a full pipe fail with EAGAIN instead of blocking, which is the
    // condition WriteAll waits on.
    Pipe() { EXPECT_EQ(::pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0); }
    ~Pipe()
    {
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    int reader() const { return fds_[0]; }
    int writer() const { return fds_[1]; }
    void CloseReader()
    {
        ::close(fds_[0]);
        // Setting -1 stops the destructor from closing the reader a second time.
        fds_[0] = -1;
    }
    std::string Drain() const
    {
        std::string bytes;
        char buffer[65536];
        ssize_t count;
        // The loop ends when read returns 0 or fails; on an empty nonblocking pipe it fails with
        // EAGAIN, so Drain returns what was buffered without blocking.
        while ((count = ::read(fds_[0], buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<size_t>(count));
        return bytes;
    }

private:
    int fds_[2] = {-1, -1};
};

// More than a pipe holds: the wait empties it, and every byte arrives once.
TEST(WriteAll, WaitsWhereTheDescriptorIsFullAndWritesEveryByte)
{
    Pipe pipe;
    const std::string bytes(1 << 20, 'x');
    std::string received;
    int waits = 0;
    ASSERT_TRUE(WriteAll(pipe.writer(), bytes, [&] {
        ++waits;
        received += pipe.Drain();
        return true;
    }));
    // Bytes written after the last wait are still in the pipe and are collected here.
    received += pipe.Drain();
    EXPECT_GT(waits, 0);
    EXPECT_EQ(received, bytes);
}

TEST(WriteAll, FailsWithTheReasonWhenNothingWaitsOrTheWriteFails)
{
    Pipe pipe;
    const std::string bytes(1 << 20, 'x');
    // With no callback, the first full pipe ends the write.
    EXPECT_FALSE(WriteAll(pipe.writer(), bytes));
    EXPECT_EQ(errno, EAGAIN);

    // -1 is no descriptor, so the very first write fails with EBADF.
    EXPECT_FALSE(WriteAll(-1, "abc"));
    EXPECT_EQ(errno, EBADF);
}

}  // namespace

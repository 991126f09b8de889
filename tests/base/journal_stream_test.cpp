#include "base/journal_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

struct StreamCase {
    const char* name;
    bool set;
    bool matching;
    LinePriority priority;
    const char* expected;
};

class JournalStreamTest : public ::testing::TestWithParam<StreamCase> {
protected:
    void TearDown() override { ::unsetenv("JOURNAL_STREAM"); }
};

} // namespace

TEST_P(JournalStreamTest, PrefixOnlyWhenTheVariableNamesStandardError)
{
    const StreamCase& c = GetParam();
    StandardErrorPipe pipe;
    if (c.set)
        ::setenv("JOURNAL_STREAM", c.matching ? pipe.DeviceAndInode().c_str() : "1:2", 1);
    WriteStandardErrorLine(c.priority, "corvane: a line");
    EXPECT_EQ(pipe.Read(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalStreamTest,
    ::testing::Values(StreamCase{"ErrorInJournal", true, true, LinePriority::Error, "<3>corvane: a line\n"},
                      StreamCase{"WarningInJournal", true, true, LinePriority::Warning, "<4>corvane: a line\n"},
                      StreamCase{"InfoInJournal", true, true, LinePriority::Info, "<6>corvane: a line\n"},
                      StreamCase{"OtherFile", true, false, LinePriority::Error, "corvane: a line\n"},
                      StreamCase{"Unset", false, false, LinePriority::Error, "corvane: a line\n"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(JournalStreamVariableTest, MalformedVariableIsNoJournal)
{
    for (const char* value : {"", "12", "12:", ":34", "12:34x", "a:b"}) {
        ::setenv("JOURNAL_STREAM", value, 1);
        EXPECT_FALSE(StandardErrorIsJournal()) << value;
    }
    ::unsetenv("JOURNAL_STREAM");
}

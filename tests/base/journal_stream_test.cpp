/*
 * Checks that WriteStandardErrorLine puts a priority prefix (<3> error, <4> warning, <6> info)
 * before a line only when JOURNAL_STREAM names the device and inode of standard error. It also
 * checks that StandardErrorIsJournal rejects malformed values of that variable.
 */
#include "base/journal_stream.h"

#include "standard_error_pipe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// set tells whether JOURNAL_STREAM is set at all, matching whether it names the pipe, and expected
// is the exact text read back from the pipe.
struct StreamCase {
    const char* name;
    bool set;
    bool matching;
    LinePriority priority;
    const char* expected;
};

class JournalStreamTest : public ::testing::TestWithParam<StreamCase> {
protected:
    // Unsets the variable after each case so a value from one case never reaches the next.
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
    // Each value lacks a part, has a non-digit, or carries trailing characters, so none reads as
    // device:inode.
    for (const char* value : {"", "12", "12:", ":34", "12:34x", "a:b"}) {
        ::setenv("JOURNAL_STREAM", value, 1);
        EXPECT_FALSE(StandardErrorIsJournal()) << value;
    }
    ::unsetenv("JOURNAL_STREAM");
}

/*
 * Checks AppendLines: a file it creates gets mode 0600 and the lines in order, an existing file
 * gets them after its content with its mode unchanged, a missing folder fails with ENOENT and is
 * not made, and an empty path opens nothing yet reports error 0.
 */
#include "base/append_line.h"

#include "test_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sys/stat.h>

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Keeps only the permission bits, so a regular file of mode 0100600 compares as 0600.
    return info.st_mode & 0777;
}

TEST(AppendLineTest, NewFileIsTheOwnersOnlyAndAnExistingOneKeepsItsContentAndMode)
{
    TestHome home;
    const std::string created = home.path() + "/new.log";
    AppendResult result = AppendLines(created, {"one\n", "two\n"});
    EXPECT_TRUE(result.opened);
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(ReadWholeFile(created), "one\ntwo\n");
    EXPECT_EQ(ModeOf(created), 0600u);

    const std::string existing = home.path() + "/existing.log";
    std::ofstream(existing) << "earlier\n";
    // 0640 differs from the 0600 of a new file, so an unchanged mode shows the append did not
    // reset it.
    ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
    EXPECT_EQ(AppendLines(existing, {"later\n"}).error, 0);
    EXPECT_EQ(ReadWholeFile(existing), "earlier\nlater\n");
    EXPECT_EQ(ModeOf(existing), 0640u);
}

TEST(AppendLineTest, MissingFolderIsNotCreatedAndNoPathWritesNothing)
{
    TestHome home;
    AppendResult result = AppendLines(home.path() + "/missing/x.log", {"line\n"});
    EXPECT_FALSE(result.opened);
    EXPECT_EQ(result.error, ENOENT);
    EXPECT_FALSE(PathExists(home.path() + "/missing"));

    result = AppendLines("", {"line\n"});
    EXPECT_FALSE(result.opened);
    EXPECT_EQ(result.error, 0);
}

}  // namespace

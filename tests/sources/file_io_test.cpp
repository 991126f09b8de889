/*
 * Tests the fileio helpers against a fresh claims folder inside a TestHome: whole-file writes,
 * unique-file creation, folder identity, and existence and deletion. SetUp creates the folder
 * before each test. Paths are built by plain concatenation, so the folder string must end in a
 * slash.
 */
#include "sources/file_io.h"

#include "claim_files.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileIoTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(folder); }

    TestHome home;
    // The trailing slash lets names be appended directly. The length check on unique names counts
    // from this string.
    std::string folder = home.path() + "/claims/";
};

// A claim folder is writable by the pharmacy system: a link there must not
// lead a write elsewhere, and a missing file is not created.
TEST_F(FileIoTest, WriteReplacesTheWholeContentButNeverFollowsALink)
{
    WriteBytes(folder + "A.rsp", "a longer earlier content");
    EXPECT_EQ(fileio::WriteWholeFile(folder + "A.rsp", "short"), 0);
    EXPECT_EQ(ReadWholeFile(folder + "A.rsp"), "short");

    WriteBytes(home.path() + "/outside", "keep");
    ASSERT_EQ(::symlink((home.path() + "/outside").c_str(), (folder + "B.rsp").c_str()), 0);
    // A symlink makes the write return ELOOP without going through the link. The following check
    // shows that the link's target is untouched.
    EXPECT_EQ(fileio::WriteWholeFile(folder + "B.rsp", "written"), ELOOP);
    EXPECT_EQ(ReadWholeFile(home.path() + "/outside"), "keep");

    // WriteWholeFile only overwrites. A file that does not exist gives ENOENT and stays absent.
    EXPECT_EQ(fileio::WriteWholeFile(folder + "C.rsp", "written"), ENOENT);
    EXPECT_FALSE(fileio::FileExists(folder + "C.rsp"));
}

// The pharmacy system reads what we leave: the file takes the usual mode
// under the umask, not a private one.
TEST_F(FileIoTest, UniqueFilesAreNewAndReadableByOthers)
{
    // A fixed umask of 022 makes the expected mode 0644 certain. It is restored before any ASSERT,
    // so a failing check does not leave the process umask changed.
    mode_t previous = ::umask(022);
    std::string first, second;
    int one = fileio::CreateUniqueFile(folder, first);
    int two = fileio::CreateUniqueFile(folder, second);
    ::umask(previous);
    ASSERT_GE(one, 0);
    ASSERT_GE(two, 0);
    ::close(one);
    ::close(two);

    EXPECT_NE(first, second);
    for (const std::string& path : {first, second}) {
        EXPECT_EQ(path.rfind(folder + "TuqN", 0), 0u) << path;
        // Ten characters after the folder: the four of "TuqN" plus six more.
        EXPECT_EQ(path.size(), folder.size() + 10) << path;
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0644u) << path;
    }
    // When the folder is missing, the result is -1 and the cause is left in errno, not returned.
    EXPECT_EQ(fileio::CreateUniqueFile(home.path() + "/missing/", first), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileIoTest, SameFolderHoweverSpelt)
{
    std::filesystem::create_directories(home.path() + "/other");
    ASSERT_EQ(::symlink(folder.c_str(), (home.path() + "/link").c_str()), 0);
    const std::string claims = home.path() + "/claims";
    // Four spellings of one folder: bare, with a trailing slash, through "..", and through a
    // symlink.
    for (const std::string& spelling : {claims, folder, claims + "/../claims", home.path() + "/link"})
        EXPECT_TRUE(fileio::SameFolder(claims, spelling)) << spelling;
    EXPECT_FALSE(fileio::SameFolder(claims, home.path() + "/other"));
    // A folder that does not exist compares as different, not as an error.
    EXPECT_FALSE(fileio::SameFolder(claims, home.path() + "/missing"));
}

TEST_F(FileIoTest, FilesExistButFoldersDoNot)
{
    WriteBytes(folder + "A.clm", "claim");
    EXPECT_TRUE(fileio::FileExists(folder + "A.clm"));
    EXPECT_FALSE(fileio::FileExists(folder));
    EXPECT_EQ(fileio::DeleteFile(folder + "A.clm"), 0);
    EXPECT_FALSE(fileio::FileExists(folder + "A.clm"));
    // Deleting twice returns ENOENT as the result, unlike CreateUniqueFile, which reports through
    // errno.
    EXPECT_EQ(fileio::DeleteFile(folder + "A.clm"), ENOENT);
}

}  // namespace

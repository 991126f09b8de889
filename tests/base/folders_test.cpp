/*
 * Checks MakeFolders: it makes each missing folder along a path with the given mode, returns 0
 * when every folder exists already or the path is empty, and when a file stands in the way returns
 * ENOTDIR with that file's path in failedPart.
 */
#include "base/folders.h"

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
    // Returns the whole mode, type bits included, so S_ISDIR can be checked before masking to
    // 0777.
    return info.st_mode;
}

TEST(Folders, MakesEveryMissingFolderWithItsMode)
{
    TestHome home;
    const std::string nested = home.path() + "/a/b/c";
    std::string failedPart;
    ASSERT_EQ(MakeFolders(nested, 0700, failedPart), 0);
    for (const std::string& folder : {home.path() + "/a", home.path() + "/a/b", nested}) {
        EXPECT_TRUE(S_ISDIR(ModeOf(folder))) << folder;
        EXPECT_EQ(ModeOf(folder) & 0777, 0700u) << folder;
    }
    // A folder that is there already is no failure.
    EXPECT_EQ(MakeFolders(nested, 0700, failedPart), 0);
    EXPECT_EQ(MakeFolders("", 0700, failedPart), 0);
}

TEST(Folders, NamesThePartThatIsNoFolder)
{
    TestHome home;
    const std::string file = home.path() + "/plain.txt";
    std::ofstream(file) << "x";
    std::string failedPart;
    EXPECT_EQ(MakeFolders(file + "/sub/deeper", 0700, failedPart), ENOTDIR);
    EXPECT_EQ(failedPart, file);
}

}  // namespace

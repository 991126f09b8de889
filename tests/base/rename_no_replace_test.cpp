/*
 * Checks that RenameNoReplace refuses with EEXIST and leaves both files untouched when the target
 * exists, moves the content and removes the source when it does not, and returns ENOENT for a
 * missing source.
 */
#include "base/rename_no_replace.h"

#include "test_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace {

TEST(RenameNoReplaceTest, NeverReplacesAnExistingTarget)
{
    TestHome home;
    const std::string folder = home.path() + "/";
    std::ofstream(folder + "A.rsp") << "answer";
    std::ofstream(folder + "A.clm") << "claim";
    EXPECT_EQ(RenameNoReplace(folder + "A.rsp", folder + "A.clm"), EEXIST);
    EXPECT_EQ(ReadWholeFile(folder + "A.clm"), "claim");
    EXPECT_EQ(ReadWholeFile(folder + "A.rsp"), "answer");

    EXPECT_EQ(RenameNoReplace(folder + "A.rsp", folder + "B.rsp"), 0);
    EXPECT_FALSE(PathExists(folder + "A.rsp"));
    EXPECT_EQ(ReadWholeFile(folder + "B.rsp"), "answer");
    EXPECT_EQ(RenameNoReplace(folder + "gone", folder + "C.rsp"), ENOENT);
}

}  // namespace

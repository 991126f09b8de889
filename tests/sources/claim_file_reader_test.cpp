/*
 * Checks ReadClaimFile, which returns a ClaimFileContent holding ok, data, reason, error and the
 * file's identity, and StatIdentity, which fills a FileIdentity for a path. A regular file of up
 * to kMaxClaimFileSize bytes is read whole. Links, FIFOs, folders, oversized entries and missing
 * paths are refused with a fixed reason, an errno where one applies, and no data. Identity
 * comparison must tell the file that was read apart from one rewritten in place or renamed over
 * it.
 */
#include "sources/claim_file_reader.h"

#include "claim_files.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ClaimFileReaderTest : public ::testing::Test {
protected:
    TestHome home;
    // home is declared first, so its folder already exists when path is built from it.
    std::string path = home.path() + "/A.clm";
};

TEST_F(ClaimFileReaderTest, ReadsARegularFileUpToTheLargestClaim)
{
    // A file of exactly kMaxClaimFileSize bytes is the largest one accepted; the LongerThanAClaim
    // case below adds one byte and is refused.
    const std::string largest(kMaxClaimFileSize, 'X');
    WriteBytes(path, largest);
    ClaimFileContent content = ReadClaimFile(path);
    ASSERT_TRUE(content.ok) << content.reason;
    EXPECT_EQ(content.data, largest);
    EXPECT_EQ(content.error, 0);
    FileIdentity identity;
    ASSERT_TRUE(StatIdentity(path, identity));
    // The identity returned with the data matches a fresh StatIdentity of the same unchanged file.
    EXPECT_TRUE(content.identity == identity);
}

// reason and error are the exact values expected in ClaimFileContent; error stays 0 in the cases
// where no system call failed.
struct RefusalCase {
    std::string label;
    // Puts what is no claim file at path; home is the test's private folder.
    std::function<void(const std::string& path, const std::string& home)> make;
    std::string reason;
    int error = 0;
};

void PrintTo(const RefusalCase& c, std::ostream* out)
{
    *out << c.label;
}

class RefusalTest : public ClaimFileReaderTest, public ::testing::WithParamInterface<RefusalCase> {};

// Nothing behind a link is read, and a FIFO or device never blocks the read.
TEST_P(RefusalTest, IsRefusedWithItsReason)
{
    const RefusalCase& c = GetParam();
    c.make(path, home.path());
    ClaimFileContent content = ReadClaimFile(path);
    EXPECT_FALSE(content.ok);
    EXPECT_EQ(content.reason, c.reason);
    EXPECT_EQ(content.error, c.error);
    // data stays empty on every refusal, so the "SECRET" behind the link case never appears in it.
    EXPECT_TRUE(content.data.empty());
}

// Gone creates nothing, so looking at the path fails with ENOENT, and the reason quotes that errno
// and its text. The other cases fail the reader's own checks and leave error at 0. The last lambda
// names each case after its label.
INSTANTIATE_TEST_SUITE_P(
    Entries, RefusalTest,
    ::testing::Values(
        RefusalCase{"LinkToAFile",
                    [](const std::string& path, const std::string& home) {
                        WriteBytes(home + "/key.pem", "SECRET");
                        // The target is a regular file, yet the path is still refused because it
                        // is a link.
                        ASSERT_EQ(::symlink((home + "/key.pem").c_str(), path.c_str()), 0);
                    },
                    "it is a symbolic link, not a claim file"},
        RefusalCase{"Fifo",
                    [](const std::string& path, const std::string&) {
                        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                    },
                    "it is not a regular file"},
        RefusalCase{"Folder",
                    [](const std::string& path, const std::string&) {
                        ASSERT_TRUE(std::filesystem::create_directory(path));
                    },
                    "it is not a regular file"},
        RefusalCase{"LongerThanAClaim",
                    [](const std::string& path, const std::string&) {
                        WriteBytes(path, std::string(kMaxClaimFileSize + 1, 'X'));
                    },
                    "it is longer than a claim can be (8197 bytes)"},
        RefusalCase{"Gone", [](const std::string&, const std::string&) {},
                    "Error(2) looking at it: No such file or directory", ENOENT}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.label; });

// A kept answer belongs to the file as it was read: a rewrite or a new file
// under the same name is another claim.
TEST_F(ClaimFileReaderTest, IdentityTellsARewrittenOrReplacedFile)
{
    WriteBytes(path, "CLAIM A");
    FileIdentity read = ReadClaimFile(path).identity;
    FileIdentity now;
    ASSERT_TRUE(StatIdentity(path, now));
    EXPECT_TRUE(read == now);

    // After a rewrite in place with longer content, the same file no longer matches the identity
    // taken at the read.
    WriteBytes(path, "CLAIM A, longer");
    ASSERT_TRUE(StatIdentity(path, now));
    EXPECT_FALSE(read == now);

    read = ReadClaimFile(path).identity;
    // B.clm holds the same bytes as the rewritten A.clm, so after the rename only the identity
    // shows that another file stands under the name.
    WriteBytes(home.path() + "/B.clm", "CLAIM A, longer");
    ASSERT_EQ(std::rename((home.path() + "/B.clm").c_str(), path.c_str()), 0);
    ASSERT_TRUE(StatIdentity(path, now));
    EXPECT_FALSE(read == now);

    ::unlink(path.c_str());
    // StatIdentity returns false once the path is gone.
    EXPECT_FALSE(StatIdentity(path, now));
}

}  // namespace

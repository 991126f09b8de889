/*
 * Tests reading secrets from the folder named by CREDENTIALS_DIRECTORY and how they rank against a
 * password in the settings file. The fixture creates a credentials folder in the test home and
 * points the variable at it. WriteCredential replaces a file's whole content, so a case never sees
 * the previous one. The last test compares PasswordInEffect, PasswordGiven and OriginText across
 * both sources.
 */
#include "config/credentials.h"
#include "config/settings.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <fstream>
#include <gtest/gtest.h>

namespace {

class Credentials : public ::testing::Test {
protected:
    // home is declared before folder, so it already exists when folder is built from its path.
    Credentials() : folder(home.path() + "/credentials")
    {
        QDir().mkpath(QString::fromStdString(folder));
        environment.set("CREDENTIALS_DIRECTORY", folder);
    }

    void WriteCredential(const std::string& name, const std::string& content) const
    {
        // Binary mode keeps \r\n bytes as given, and trunc lets a shorter case replace a longer
        // one.
        std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc) << content;
    }

    TestHome home;
    ScopedEnvironment environment;
    std::string folder;
};

}  // namespace

TEST_F(Credentials, ContentLosesOneTrailingNewline)
{
    struct Case {
        const char* content;
        std::string expected;
    } cases[] = {
        {"s3cret", "s3cret"},
        {"s3cret\n", "s3cret"},
        {"s3cret\n\n", "s3cret\n"},
        {" s3cret \r\n", " s3cret \r"},
        {"", ""},
        {"\n", ""},
    };
    // The same file is rewritten per row: exactly one trailing \n goes, so two become one, and a
    // \r before it stays.
    for (const Case& c : cases) {
        WriteCredential("SSLClientPassword", c.content);
        std::optional<std::string> read = ReadCredential("SSLClientPassword");
        // Even empty content is a value, not a missing credential.
        ASSERT_TRUE(read) << c.content;
        EXPECT_EQ(*read, c.expected) << c.content;
    }
}

TEST_F(Credentials, MissingIsNothingAndUnreadableIsAnError)
{
    // With no file at all the result is nullopt, not an empty string.
    EXPECT_EQ(ReadCredential("SSLClientPassword"), std::nullopt);
    // A folder at the credential's name cannot be read as a file, so the read must throw rather
    // than count as missing.
    QDir().mkpath(QString::fromStdString(folder + "/DialUpPwd"));
    try {
        ReadCredential("DialUpPwd");
        FAIL() << "a credential that cannot be read was taken";
    } catch (const CredentialError& error) {
        EXPECT_EQ(error.path(), folder + "/DialUpPwd");
        // The message carries the full path and the system's error text.
        EXPECT_STREQ(error.what(), ("the credential '" + folder + "/DialUpPwd' cannot be read (Is a directory)").c_str());
    }
    environment.set("CREDENTIALS_DIRECTORY", std::nullopt);
    // Without the variable there is no folder to look in, so even the unreadable name reads as
    // missing.
    EXPECT_EQ(ReadCredential("DialUpPwd"), std::nullopt);
}

// The credential wins over the settings file, whatever the file holds.
TEST_F(Credentials, PasswordInEffectAndWhereItComesFrom)
{
    const SettingDefinition& setting = Setting("SSLClientPassword");
    struct Case {
        const char* stored;
        std::optional<std::string> credential;
        std::string value;
        PasswordOrigin origin;
        bool given;
    } cases[] = {
        {"", std::nullopt, "", PasswordOrigin::None, false},
        {"from-file", std::nullopt, "from-file", PasswordOrigin::SettingsFile, true},
        {"", "from-credential\n", "from-credential", PasswordOrigin::Credential, true},
        {"from-file", "from-credential", "from-credential", PasswordOrigin::Credential, true},
        {"", "", "", PasswordOrigin::Credential, true},
    };
    // Each row resets both sources, the stored password and the credential file, before asking.
    for (const Case& c : cases) {
        SetSSLClientPassword(c.stored);
        QFile::remove(QString::fromStdString(folder + "/SSLClientPassword"));
        if (c.credential)
            WriteCredential("SSLClientPassword", *c.credential);
        // The last row shows that an empty credential still counts as given, unlike an empty
        // stored password.
        EffectivePassword password = PasswordInEffect(setting);
        EXPECT_EQ(password.value, c.value) << c.stored;
        EXPECT_EQ(password.origin, c.origin) << c.stored;
        // Across the rows PasswordGiven is false only where the origin is None.
        EXPECT_EQ(PasswordGiven(setting), c.given) << c.stored;
    }
    EXPECT_EQ(OriginText(setting, PasswordOrigin::SettingsFile), "the settings file");
    // For a credential, the origin text names its full file path.
    EXPECT_EQ(OriginText(setting, PasswordOrigin::Credential), "the credential '" + folder + "/SSLClientPassword'");
    EXPECT_EQ(OriginText(setting, PasswordOrigin::None), "none");
}

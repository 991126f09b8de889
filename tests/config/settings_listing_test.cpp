/*
 * Checks the text SettingsInEffect produces for a named configuration. Each key lists its stored
 * values first, then the defaults the getters fall back on. Passwords are given only by their
 * source, and names that are not settings are set apart as ignored. The text must parse again and,
 * written back as the settings file, must give the same values. The fixture fixes the host name
 * and writes one file with a main key and a Store2 key with serial and ports subkeys, and TearDown
 * resets both globals.
 */
#include "config/com_ports.h"
#include "config/host_identity.h"
#include "config/reg_file.h"
#include "config/settings.h"
#include "config/settings_listing.h"
#include "config/settings_table.h"
#include "test_env.h"

#include <QDir>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// The full path of the configuration's key, as it appears in brackets in both the file and the
// listing.
const std::string kStore2 = "HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane\\Store2";

class SettingsListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed host name keeps defaults derived from it the same on every machine; the listing
        // expects SystemID PHARMACY from it.
        SetHostNameProvider([] { return std::optional<std::string>("pharmacy-server-01"); });
        // Selects the Store2 keys for every getter and for the listing.
        SetConfigName("Store2");
        // The main key's DataSourceType must not leak into the Store2 listing, and
        // "ClaimFileRetrys" is not a table name, so it should appear only among the ignored lines.
        home.writeSettings("REGEDIT4\n\n"
                           "[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane]\n"
                           "\"DataSourceType\"=\"File\"\n\n"
                           "[" + kStore2 + "]\n"
                           "\"DataSourceType\"=\"SocketPort\"\n"
                           "\"InboundPort\"=\"6670\"\n"
                           "\"SSLClientPassword\"=\"hunter2\"\n"
                           "\"ClaimFileRetrys\"=dword:00000009\n\n"
                           "[" + kStore2 + "\\InputSerialPort]\n"
                           "\"Is3PMXenixSystem\"=\"1\"\n\n"
                           "[" + kStore2 + "\\Ports]\n"
                           "\"COM1\"=\"/dev/ttyUSB0\"\n");
    }
    void TearDown() override
    {
        // Resetting both globals keeps the next test from inheriting Store2 or the fixed host
        // name.
        SetConfigName("");
        SetHostNameProvider(nullptr);
    }

    TestHome home;
};

// On a miss this fails the test with the whole text but does not stop it, and it returns npos, so
// the ordering checks that follow still run.
size_t Find(const std::string& text, const std::string& what)
{
    size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what << " is missing from:\n" << text;
    return at;
}

TEST_F(SettingsListing, StoredValuesComeFirstThenTheDefaultsAndNoPassword)
{
    std::string text = SettingsInEffect();
    // The positions are compared below, in this order: key header, a stored value, the defaults
    // marker, then the default retry count of 3.
    size_t key = Find(text, "[" + kStore2 + "]\n");
    size_t stored = Find(text, "\"InboundPort\"=\"6670\"\n");
    size_t defaults = Find(text, "; Defaults, not in the file:\n");
    size_t retries = Find(text, "\"ClaimFileRetries\"=dword:00000003\n");
    EXPECT_LT(key, stored);
    EXPECT_LT(stored, defaults);
    EXPECT_LT(defaults, retries);
    Find(text, "\"SystemID\"=\"PHARMACY\"\n");
    // The older serial flag decides the profile while none is stored.
    Find(text, "\"PharmacyConfig\"=dword:00000001\n");
    // SPEnqPause is listed in the hex form the file uses, not as decimal text.
    Find(text, "\"SPEnqPause\"=hex:00,00,00,00,00,00,e0,3f\n");
    // A setting with no fixed default is listed as a comment line rather than as a value.
    Find(text, "; \"Width\" is not set: the window's designed width\n");
    Find(text, "; \"SSLClientPassword\" is set (not shown)\n");
    // The stored password must appear nowhere in the listing.
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    Find(text, "; In the file but not settings of Corvane (ignored):\n; \"ClaimFileRetrys\"=dword:00000009\n");
    // Values in the Ports subkey are listed unchanged under their own key header.
    Find(text, "[" + kStore2 + "\\Ports]\n\"COM1\"=\"/dev/ttyUSB0\"\n");
    // The default configuration's own value is not this configuration's.
    EXPECT_EQ(text.find("\"DataSourceType\"=\"File\""), std::string::npos);
}

// Each password says where the one in use comes from, never what it is.
TEST_F(SettingsListing, PasswordsSayTheirSourceOnly)
{
    const std::string stored = "; \"SSLClientPassword\" is set (not shown)\n";
    std::string fromFile = SettingsInEffect();
    Find(fromFile, stored + "; \"SSLClientPassword\" source: the settings file\n");
    Find(fromFile, "\"DialUpPwd\"=\"\"\n; \"DialUpPwd\" source: none\n");

    // From here the passwords may come from files in a credentials folder named by
    // CREDENTIALS_DIRECTORY.
    ScopedEnvironment environment;
    const std::string folder = home.path() + "/credentials";
    QDir().mkpath(QString::fromStdString(folder));
    environment.set("CREDENTIALS_DIRECTORY", folder);
    std::ofstream(folder + "/DialUpPwd") << "open sesame\n";
    // A folder in place of the SSL password file makes that credential unreadable. The listing
    // names the path and the error text, and it still reports the stored value as set.
    QDir().mkpath(QString::fromStdString(folder + "/SSLClientPassword"));
    std::string listing = SettingsInEffect();
    Find(listing, stored + "; \"SSLClientPassword\" source: the credential '" + folder +
                      "/SSLClientPassword', which cannot be read (Is a directory)\n");
    Find(listing, "; \"DialUpPwd\" source: the credential '" + folder + "/DialUpPwd'\n");
    EXPECT_EQ(listing.find("hunter2"), std::string::npos);
    // Neither the stored password nor the credential file's content may appear.
    EXPECT_EQ(listing.find("sesame"), std::string::npos);
    // Still a settings file that reads back.
    EXPECT_NO_THROW(RegDocument::Parse(listing));
}

// Written back as the file, the listing gives every getter the value it
// had, and leaves nothing to a default.
TEST_F(SettingsListing, ReadsBackAsTheSameSettings)
{
    // Gathers a spread of getters, including derived ones such as SystemID and PharmacyConfig and
    // a ports entry, into one tuple, so one comparison checks them all.
    auto sample = [] {
        return std::make_tuple(GetDataSourceType(), GetInboundPort(), GetClaimFileRetries(), GetClaimFileMask(),
                               GetSystemID(), GetPharmacyConfig(), GetInboundSocketFormat(), GetEnqHalfSecDelay(),
                               GetSPEnqPause(), GetNetConnectType(), GetOutboundPort3B(), ComPortDevice(1));
    };
    auto before = sample();
    std::string text = SettingsInEffect();
    // Replaces the settings file with the listing itself.
    home.writeSettings(text);
    EXPECT_EQ(sample(), before);

    std::string again = SettingsInEffect();
    // After the rewrite, every table entry that has a fallback and is not secret must be stored,
    // so nothing is left to a default.
    for (const SettingDefinition& setting : kSettingsTable) {
        bool printed = !setting.noFallback && !setting.secret;
        EXPECT_TRUE(!printed || ValueExists(setting.section, std::string(setting.name))) << setting.name;
    }
    // What is still under a "Defaults" line has no default to print, or is
    // the password that was not shown.
    const std::string marker = "; Defaults, not in the file:\n";
    // Walks each defaults block, which ends at the next blank line; every line in it must be a
    // comment, apart from the empty SSL password line.
    for (size_t at = again.find(marker); at != std::string::npos; at = again.find(marker, at + 1)) {
        size_t end = again.find("\n\n", at);
        // Each step moves to the character just after the next newline.
        for (size_t line = at + marker.size(); line < end; line = again.find('\n', line) + 1) {
            std::string text = again.substr(line, again.find('\n', line) - line);
            bool password = text == "\"SSLClientPassword\"=\"\"";
            EXPECT_TRUE(text.rfind("; \"", 0) == 0 || password) << text;
        }
    }
}

}  // namespace

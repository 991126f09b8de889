#include "journal/journal_path.h"

#include "config/settings.h"
#include "test_env.h"

#include <QDir>
#include <gtest/gtest.h>

#include <fstream>

namespace {

class JournalPathTest : public ::testing::Test {
protected:
    void TearDown() override { SetConfigName(""); }

    TestHome home;
    ScopedEnvironment environment;
};

// One file per configuration, its name safe whatever the configuration is
// called; a state folder that is no absolute path is not used.
TEST_F(JournalPathTest, DefaultFileOfEachConfigurationInTheStateFolder)
{
    const std::string state = home.path() + "/state";
    const struct {
        std::optional<std::string> stateHome;
        std::string configName;
        std::string path;
    } cases[] = {
        {state, "", state + "/Tuq Network/journal/Default.sqlite3"},
        {state, "Store2", state + "/Tuq Network/journal/Store2.sqlite3"},
        {state, "a/../b%", state + "/Tuq Network/journal/a%2F..%2Fb%25.sqlite3"},
    };
    for (const auto& c : cases) {
        environment.set("XDG_STATE_HOME", c.stateHome);
        EXPECT_EQ(DefaultJournalPath(c.configName), c.path) << c.stateHome.value_or("(unset)") << " " << c.configName;
    }
}

// Without a usable XDG_STATE_HOME the journal stays in the user's home, here
// the test's own folder; a relative state folder counts as none.
TEST_F(JournalPathTest, WithoutAStateFolderTheJournalStaysInTheHome)
{
    environment.set("HOME", home.path());
    environment.set("XDG_STATE_HOME", std::nullopt);
    const std::string unset = DefaultJournalPath("");
    EXPECT_EQ(unset.rfind(home.path() + "/", 0), 0u) << unset;
    EXPECT_TRUE(unset.ends_with("/Tuq Network/journal/Default.sqlite3")) << unset;

    environment.set("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(DefaultJournalPath(""), unset);
}

TEST_F(JournalPathTest, SettingsNameTheFileAndSwitchTheJournalOff)
{
    environment.set("XDG_STATE_HOME", home.path() + "/state");
    SetConfigName("Store2");
    SetEnableJournal(true);
    SetJournalFileName("");
    EXPECT_EQ(ConfiguredJournalPath(), DefaultJournalPath("Store2"));

    SetJournalFileName(home.path() + "\\journals\\store.sqlite3");
    EXPECT_EQ(ConfiguredJournalPath(), home.path() + "/journals/store.sqlite3");

    // Off: nothing is written, but an earlier journal is still found.
    SetEnableJournal(false);
    EXPECT_EQ(ConfiguredJournalPath(), std::nullopt);
    EXPECT_EQ(JournalPathFromSettings(), home.path() + "/journals/store.sqlite3");
}

// The damaged files set aside from one journal, oldest first, without
// SQLite's companions or another journal's files.
TEST_F(JournalPathTest, SetAsideJournalsBesideTheFile)
{
    const std::string folder = home.path() + "/journal";
    const std::string journal = folder + "/Store2.sqlite3";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    for (const char* name : {"Store2.sqlite3", "Store2.sqlite3.corrupt-20261213T101010Z",
                             "Store2.sqlite3.corrupt-20261209T080000Z", "Store2.sqlite3.corrupt-20261209T080000Z-wal",
                             "Store2.sqlite3.corrupt-20261209T080000Z-shm", "Store3.sqlite3.corrupt-20261213T101010Z"})
        std::ofstream(folder + "/" + name) << "x";
    EXPECT_EQ(SetAsideJournals(journal), (std::vector<std::string>{journal + ".corrupt-20261209T080000Z",
                                                                   journal + ".corrupt-20261213T101010Z"}));
    EXPECT_TRUE(SetAsideJournals(home.path() + "/nowhere/Store2.sqlite3").empty());
}

}  // namespace

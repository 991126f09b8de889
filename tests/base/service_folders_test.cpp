/*
 * Checks where the settings file, journal, debug logs and runtime folder land. Every expected path
 * is built under a throwaway TestHome. Before each test the fixture unsets the four systemd folder
 * variables and names the configuration Store2; afterwards it clears the name, so no test inherits
 * another's environment. The first test runs a table of variable values through each path getter.
 * The second points CORVANE_SYSTEM_ROOT at the home and checks the folders that
 * UseSystemInstanceFolders picks for a named instance.
 */
#include "base/service_folders.h"

#include "app/single_instance.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "journal/journal_path.h"
#include "test_env.h"

#include <QDir>
#include <QStringList>
#include <gtest/gtest.h>

#include <fstream>

namespace {

// Same order as the four-entry folders array in each case, so one index walks both.
const char* const kFolderVariables[] = {"STATE_DIRECTORY", "LOGS_DIRECTORY", "CONFIGURATION_DIRECTORY",
                                        "RUNTIME_DIRECTORY"};

class ServiceFoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Unsetting all four keeps the host's own systemd variables out of the expected paths.
        for (const char* variable : kFolderVariables)
            environment.set(variable, std::nullopt);
        // Store2 is the name the journal file and the stored DebugFileName key are built from.
        SetConfigName("Store2");
    }
    // Clearing the name leaves later tests in the process on the unnamed configuration.
    void TearDown() override { SetConfigName(""); }

    // Plain concatenation with one slash; the path is neither checked nor normalised.
    std::string At(const std::string& relative) const { return home.path() + "/" + relative; }
    // "a:b" as systemd gives several folders, each under the home.
    std::string Folders(const QString& relative) const
    {
        // Turns each colon-separated relative folder into a home-based one, e.g. "s:s2" becomes
        // "<home>/s:<home>/s2".
        QStringList full;
        // SkipEmptyParts turns an empty string into an empty list, so the join is empty too; the
        // "empty ones count as none" row relies on this to set each variable to an empty value.
        for (const QString& folder : relative.split(':', Qt::SkipEmptyParts))
            full << QString::fromStdString(At(folder.toStdString()));
        return full.join(':').toStdString();
    }

    TestHome home;
    ScopedEnvironment environment;
};

// Where each of Corvane's places lies, with and without the folders systemd
// hands over.
TEST_F(ServiceFoldersTest, EachPlaceFollowsItsFolder)
{
    // All expected fields are relative to the test home and are passed through At before
    // comparing.
    struct Case {
        const char* name;
        // STATE_, LOGS_, CONFIGURATION_, RUNTIME_DIRECTORY; nullptr: unset.
        const char* folders[4];
        const char* explicitSettings;  // CORVANE_SETTINGS
        const char* debugFileName;     // stored "DebugFileName"
        const char* settings;
        const char* journal;
        const char* log;
        const char* netLog;
        const char* runtime;
    } cases[] = {
        {"none", {nullptr, nullptr, nullptr, nullptr}, nullptr, nullptr, "config/Tuq Network/Corvane.reg",
         "state/Tuq Network/journal/Store2.sqlite3", "TuqData/TuqLog.txt", "TuqData/TuqNetLog.txt", "runtime"},
        {"empty ones count as none", {"", "", "", ""}, nullptr, nullptr, "config/Tuq Network/Corvane.reg",
         "state/Tuq Network/journal/Store2.sqlite3", "TuqData/TuqLog.txt", "TuqData/TuqNetLog.txt", "runtime"},
        {"all four", {"s", "l", "c", "r"}, nullptr, nullptr, "c/Corvane.reg", "s/Store2.sqlite3", "l/TuqLog.txt",
         "l/TuqNetLog.txt", "r"},
        {"several, the first counts", {"s:s2", "l:l2", "c:c2", "r:r2"}, nullptr, nullptr, "c/Corvane.reg",
         "s/Store2.sqlite3", "l/TuqLog.txt", "l/TuqNetLog.txt", "r"},
        {"CORVANE_SETTINGS wins", {"s", "l", "c", "r"}, "own.reg", nullptr, "own.reg", "s/Store2.sqlite3",
         "l/TuqLog.txt", "l/TuqNetLog.txt", "r"},
        {"a stored log file wins", {"s", "l", "c", "r"}, nullptr, "mine/log.txt", "c/Corvane.reg",
         "s/Store2.sqlite3", "mine/log.txt", "l/TuqNetLog.txt", "r"},
    };
    // Each row sets all four folder variables and CORVANE_SETTINGS afresh, so only files written
    // by earlier rows can carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < std::size(kFolderVariables); ++i) {
            // A null entry unsets the variable; any other text, even an empty one, is set.
            environment.set(kFolderVariables[i], c.folders[i] ? std::optional(Folders(c.folders[i])) : std::nullopt);
        }
        environment.set("CORVANE_SETTINGS", c.explicitSettings ? std::optional(At(c.explicitSettings)) : std::nullopt);
        // The settings file is written wherever SettingsFilePath points at this moment, which is
        // c/Corvane.reg in this row, so folder c has to exist first.
        if (c.debugFileName) {
            QDir().mkpath(QString::fromStdString(At("c")));
            // The value sits under the Store2 key because Store2 is the configuration named in
            // SetUp.
            std::ofstream(SettingsFilePath()) << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane\\Store2]\n"
                                                 "\"DebugFileName\"=\"" + At(c.debugFileName) + "\"\n";
        }

        EXPECT_EQ(SettingsFilePath(), At(c.settings));
        EXPECT_EQ(DefaultJournalPath("Store2"), At(c.journal));
        // In the stored-log row only the main log follows DebugFileName; the network log stays in
        // the logs folder.
        EXPECT_EQ(GetDebugFileName(), At(c.log));
        EXPECT_EQ(GetNetworkDebugFileName(), At(c.netLog));
        EXPECT_EQ(RuntimeFolder(), At(c.runtime));
    }
}

// --system: the folders of corvane@NAME.service, the instance being the
// configuration's name, and the settings file the service reads; here
// under a root of the test's own, with and without a trailing slash.
TEST_F(ServiceFoldersTest, SystemInstanceFoldersAreTheUnits)
{
    // Both roots expect identical paths, so a trailing slash on the root must not give a doubled
    // separator.
    for (const std::string& root : {home.path(), home.path() + "/"}) {
        environment.set("CORVANE_SYSTEM_ROOT", root);
        // The slash in "a/b" appears as %2F in the instance folders.
        for (const auto& [configName, instance] : {std::pair{"Store2", "Store2"}, std::pair{"a/b", "a%2Fb"}}) {
            // CORVANE_SETTINGS is set on every pass, yet the settings path below ignores it once
            // system instance folders are in use.
            environment.set("CORVANE_SETTINGS", At("own.reg"));
            UseSystemInstanceFolders(configName);
            EXPECT_EQ(SettingsFilePath(), At("etc/corvane/Corvane.reg"));
            const std::string name = instance;
            EXPECT_EQ(ServiceStateFolder(), At("var/lib/corvane/" + name));
            EXPECT_EQ(ServiceLogsFolder(), At("var/log/corvane/" + name));
            // Unlike state, logs and runtime, the configuration folder carries no instance suffix.
            EXPECT_EQ(ServiceConfigurationFolder(), At("etc/corvane"));
            EXPECT_EQ(ServiceRuntimeFolder(), At("run/corvane/" + name));
        }
    }
}

} // namespace

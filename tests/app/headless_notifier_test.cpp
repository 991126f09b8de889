#include "app/headless_notifier.h"

#include "config/log_settings.h"
#include "standard_error_pipe.h"
#include "test_env.h"
#include "test_logs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

namespace {

// Each box as a service's journal receives it, and as the general log keeps
// it. Status lines and notices carry a time stamp (a journal read later
// shows when), errors and messages do not.
TEST(HeadlessNotifierTest, BoxesBecomeStandardErrorLinesWithTheirPriorityAndLogLines)
{
    TestHome home;
    LogInto(home.path() + "/log.txt");
    StandardErrorPipe standardError;
    ::setenv("JOURNAL_STREAM", standardError.DeviceAndInode().c_str(), 1);
    HeadlessNotifier notifier;

    notifier.ShowError("The relay cannot be reached");
    notifier.ShowMessage("Set Connection and Data Source parameters in the Options Panel.");
    notifier.ShowWaiting("the switch refused the connection.", 30);
    notifier.ShowWaiting("User input required to configure input data source!", 0);
    notifier.ShowNotice("The general log '/x/log.txt' is written again.");
    std::string said = standardError.Read();
    ::unsetenv("JOURNAL_STREAM");
    LoadLogSettings();

    const std::string stamp = "<\\d{8} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}>";
    EXPECT_TRUE(std::regex_match(
        said, std::regex("<3>corvane: error: The relay cannot be reached\n"
                         "<4>corvane: Set Connection and Data Source parameters in the Options Panel\\.\n"
                         "<4>" + stamp + "corvane: Waiting: the switch refused the connection\\.  Trying again in "
                         "30 seconds, or at once on SIGHUP\\.\n"
                         "<4>" + stamp + "corvane: Waiting: User input required to configure input data source!\n"
                         "<6>" + stamp + "corvane: The general log '/x/log\\.txt' is written again\\.\n")))
        << said;

    std::string log = ReadWholeFile(home.path() + "/log.txt");
    for (const char* line :
         {">Error: The relay cannot be reached\n",
          ">Message: Set Connection and Data Source parameters in the Options Panel.\n",
          ">Waiting: the switch refused the connection.  Trying again in 30 seconds, or at once on SIGHUP.\n",
          ">Waiting: User input required to configure input data source!\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    // A notice is said, not logged: its cause has its own log line.
    EXPECT_EQ(log.find("is written again"), std::string::npos) << log;
}

}  // namespace

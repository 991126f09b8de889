#include "app/journal_notices.h"

#include "journal/claim_journal.h"
#include "recording_notifier.h"
#include "test_env.h"
#include "wait_for.h"

#include <QDir>
#include <gtest/gtest.h>

#include <fstream>

namespace {

// The journal starts before the notices are wired, as at a program's start:
// what it found waits, then reaches the user and --status's last error.
TEST(JournalNoticesTest, ASetAsideFileIsToldToTheUserAndAsTheLastError)
{
    TestHome home;
    const std::string folder = home.path() + "/journal";
    const std::string path = folder + "/Test.sqlite3";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    std::ofstream(path) << std::string(8192, 'x');
    JournalOptions options;
    options.path = path;
    ClaimJournal journal(options);

    RecordingNotifier notifier;
    std::vector<std::string> errors;
    JournalNotices notices(notifier, [&errors](const std::string& text) { errors.push_back(text); });
    ASSERT_TRUE(WaitFor([&] { return !notifier.notices.empty(); }));
    EXPECT_NE(notifier.notices.back().find("the file is damaged; it is kept as '" + path + ".corrupt-"),
              std::string::npos)
        << notifier.notices.back();
    EXPECT_EQ(errors, notifier.notices);
}

} // namespace

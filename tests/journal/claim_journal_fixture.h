#pragma once
// A claim journal in a private home whose clock the test moves.

#include "journal/claim_journal.h"
#include "journal/journal_reader.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;
constexpr int64_t kStart = 1796000000000;  // a day in December 2026

class ClaimJournalTest : public ::testing::Test {
protected:
    std::string path() const { return home_.path() + "/state/journal/Test.sqlite3"; }

    JournalOptions Options()
    {
        JournalOptions options;
        options.path = path();
        options.clock = [this] { return now_.load(); };
        return options;
    }

    std::vector<JournalRow> AllRows() const
    {
        std::string error;
        auto rows = ReadJournalRows(path(), 0, INT64_MAX, error);
        EXPECT_TRUE(rows) << error;
        return rows.value_or(std::vector<JournalRow>{});
    }

    TestHome home_;
    // Read by the writer thread too.
    std::atomic<int64_t> now_ {kStart};
};

#pragma once
// Claims and answers for the tests of the claim journal's rows, and a
// journal of the test's own that the roads write as the process journal.

#include "journal/claim_journal.h"
#include "relay/claim_counters.h"

#include <memory>
#include <string>
#include <vector>

// A 5.1 claim with one transaction (BIN 610066, provider 1234567890) whose
// patient and cardholder fields the journal must never hold.
std::string JournalClaim(const std::string& rx);
// A 5.1 answer with the transaction status and its reject codes, two
// characters each ("7588": 75 and 88).
std::string JournalAnswer(char status, const std::string& codes = "");
// Fields of JournalClaim that must not reach the journal's file.
const std::vector<std::string>& JournalSecrets();

// Expects the process counters to have moved by one claim since `before`:
// one of `source` with the row's outcome, and its local reply's code if any.
void ExpectCountedOnce(const ClaimCountsSnapshot& before, ClaimSource source, const std::string& outcome,
                       const std::string& reply);

// A journal at path, the process journal for its life.
class TestJournal {
public:
    explicit TestJournal(const std::string& path);
    ~TestJournal();
    TestJournal(const TestJournal&) = delete;
    TestJournal& operator=(const TestJournal&) = delete;

    // Every row of the file, oldest first.
    std::vector<JournalRow> Rows() const;
    ClaimJournal& Journal() { return *journal_; }

private:
    std::string path_;
    std::unique_ptr<ClaimJournal> journal_;
};

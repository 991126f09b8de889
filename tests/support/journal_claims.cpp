/*
 * Builds fixed claim and answer strings from literal fields joined by the separators of
 * control_chars.h, lists the claim fields that must stay out of the journal, and compares counter
 * snapshots. TestJournal owns a ClaimJournal at a path and installs it as the process journal,
 * clearing that in its destructor; Rows reads the file back.
 */
#include "journal_claims.h"

#include "base/control_chars.h"
#include "journal/journal_reader.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// One-character strings, so the separators join literals through std::string's operator+.
const std::string FS(1, kFs);
const std::string GS(1, kGs);
const std::string RS(1, kRs);

}  // namespace

std::string JournalClaim(const std::string& rx)
{
    return "610066" "51" "B1" "PCN1234567" "1" "01" "1234567890     " "20261209" "SOFTWARE01" + RS + FS + "AM04" + FS
           + "C2CARDHOLDER77" + FS + "CCJOHNATHAN" + FS + "CDSMITHERSON" + RS + FS + "AM01" + FS + "C419600101" + FS
           + "CAPATIENTNAME" + GS + RS + FS + "AM07" + FS + "EM1" + FS + "D2" + rx + FS + "D700012345678" + RS + FS
           + "AM11" + FS + "D9150{";
}

std::string JournalAnswer(char status, const std::string& codes)
{
    std::string answer = "51B11A01" "1234567890     " "20261209" + RS + FS + "AM20" + FS + "F4MESSAGE" + GS + RS + FS
                         + "AM21" + FS + "AN" + status;
    // Codes go two characters at a time; a trailing odd character is dropped, so "758" adds only
    // FB75.
    for (size_t i = 0; i + 1 < codes.size(); i += 2)
        answer += FS + "FB" + codes.substr(i, 2);
    return answer;
}

const std::vector<std::string>& JournalSecrets()
{
    static const std::vector<std::string> secrets{"CARDHOLDER77", "JOHNATHAN", "SMITHERSON", "19600101",
                                                  "PATIENTNAME"};
    return secrets;
}

TestJournal::TestJournal(const std::string& path) : path_(path)
{
    JournalOptions options;
    options.path = path;
    journal_ = std::make_unique<ClaimJournal>(options);
    // The destructor sets the process journal to null before journal_ is destroyed with the
    // members, so it does not point at a freed object.
    SetProcessJournal(journal_.get());
}

TestJournal::~TestJournal()
{
    SetProcessJournal(nullptr);
}

std::vector<JournalRow> TestJournal::Rows() const
{
    std::string error;
    // Bounds 0 and INT64_MAX take every row; a failed read gives an empty list and its error text
    // is dropped.
    return ReadJournalRows(path_, 0, INT64_MAX, error).value_or(std::vector<JournalRow>{});
}

void ExpectCountedOnce(const ClaimCountsSnapshot& before, ClaimSource source, const std::string& outcome,
                       const std::string& reply)
{
    const ClaimCountsSnapshot after = ProcessClaimCounters().Snapshot();
    // Each outcome must move by one when its name equals outcome and by zero otherwise, so a name
    // matching no outcome expects no movement at all; the reply codes follow the same rule, so a
    // reply matching no code expects no local reply counted.
    for (ClaimOutcome counted : kClaimOutcomes)
        EXPECT_EQ(after.Claims(source, counted) - before.Claims(source, counted),
                  OutcomeName(counted) == outcome ? 1u : 0u)
            << OutcomeName(counted);
    for (size_t i = 0; i < kLocalReplyCodes.size(); ++i)
        EXPECT_EQ(after.localReplies[i] - before.localReplies[i], kLocalReplyCodes[i] == reply ? 1u : 0u)
            << kLocalReplyCodes[i];
}

#pragma once
#include "journal/claim_journal.h"

#include <memory>
#include <string>
#include <vector>

// Opens the configuration's claim journal for this run, when "EnableJournal"
// is on, and makes it the process's journal. Claims an earlier run left at
// the switch become unknown and are listed once in the general log and,
// headless, on standard error. Null when the journal is off; a journal
// that cannot be opened is returned all the same and tries again later.
std::unique_ptr<ClaimJournal> StartClaimJournal(bool toStandardError);

// After the settings were reloaded: a journal switched on is started, one
// already open takes the new file, days or switch (it is never destroyed
// while the process runs, because the relay thread may be writing it).
void ReloadClaimJournal(std::unique_ptr<ClaimJournal>& journal);

// The listing of claims an earlier run left at the switch, one line each
// after the heading sentence; empty when there are none.
std::string LeftPendingText(const std::vector<JournalRow>& rows);

#pragma once
// The claim journal off and on for the same load in one run.

#include "on_off_pairs.h"

#include <functional>
#include <string>

// Runs load (returning claims per second, 0 on failure) alternately without
// and with a process journal in a fresh file under folder, pairs times each.
OnOffComparison CompareJournalOnOff(const std::string& folder, int pairs, const std::function<double()>& load);

// The sizes of a journal's main and write-ahead files after claims that
// arrive one at a time, each flushed on its own, as at a pharmacy.
struct JournalSize {
    double mainMb = 0;
    double walMb = 0;
};
JournalSize MeasureJournalSize(const std::string& folder, int claims);

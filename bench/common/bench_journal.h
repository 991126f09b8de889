#pragma once
// The claim journal on and off for the same load in one run: the journal's
// cost is the ratio of the two rates.

#include <functional>
#include <string>

struct JournalComparison {
    double off = 0;  // claims per second, median of the runs
    double on = 0;
    bool ok = false;
};

// Runs load (returning claims per second, 0 on failure) alternately without
// and with a process journal in a fresh file under folder, repetitions
// times each.
JournalComparison CompareJournalOnOff(const std::string& folder, int repetitions,
                                      const std::function<double()>& load);

// "off=123/s on=120/s ratio=0.98"
std::string DescribeComparison(const JournalComparison& comparison);

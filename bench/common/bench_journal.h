#pragma once
// The claim journal on and off for the same load in one run: the journal's
// cost is the ratio of the two rates. A run without and the next with the
// journal make a pair; the median of the pairs' ratios stands for them, as
// this machine's speed drifts more between runs than the journal costs.

#include <functional>
#include <string>

struct JournalComparison {
    double off = 0;  // claims per second, median of the runs
    double on = 0;
    double ratio = 0;  // on to off, median of the pairs
    bool ok = false;
};

// Runs load (returning claims per second, 0 on failure) alternately without
// and with a process journal in a fresh file under folder, pairs times each.
JournalComparison CompareJournalOnOff(const std::string& folder, int pairs,
                                      const std::function<double()>& load);

// "off=123/s on=120/s ratio=0.98"
std::string DescribeComparison(const JournalComparison& comparison);

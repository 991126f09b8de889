#pragma once
// One feature (the claim journal, the status server) off and on for the same
// load in one run: its cost is the ratio of the two rates. A run without and
// the next with it make a pair; the median of the pairs' ratios stands for
// them, as this machine's speed drifts more between runs than the feature
// costs.

#include <functional>
#include <string>
#include <vector>

struct OnOffComparison {
    double off = 0;  // claims per second, median of the runs
    double on = 0;
    double ratio = 0;  // on to off, median of the pairs
    bool ok = false;
};

// Runs offLoad and onLoad (each returning claims per second, 0 on failure)
// alternately, pairs times each.
OnOffComparison CompareOnOff(int pairs, const std::function<double()>& offLoad,
                             const std::function<double()>& onLoad);

// "off=123/s on=120/s ratio=0.98"
std::string DescribeComparison(const OnOffComparison& comparison);

double Median(std::vector<double> values);

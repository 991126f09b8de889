/*
 * Runs two loads in alternating pairs and summarises each side, and the per-pair ratios, by their
 * medians; one failed run ends the comparison with ok false.
 */
#include "on_off_pairs.h"

#include <algorithm>
#include <cstdio>

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // With an even count this takes the upper of the two middle values: four values give index 2.
    return values[values.size() / 2];
}

OnOffComparison CompareOnOff(int pairs, const std::function<double()>& offLoad,
                             const std::function<double()>& onLoad)
{
    std::vector<double> off, on, ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        off.push_back(offLoad());
        // A default OnOffComparison has ok false, so any rate of 0 or below fails the whole
        // comparison.
        if (off.back() <= 0)
            return {};
        on.push_back(onLoad());
        if (on.back() <= 0)
            return {};
        ratios.push_back(on.back() / off.back());
    }
    return {Median(off), Median(on), Median(ratios), true};
}

std::string DescribeComparison(const OnOffComparison& comparison)
{
    char text[96];
    std::snprintf(text, sizeof text, "off=%.0f/s on=%.0f/s ratio=%.2f", comparison.off, comparison.on,
                  comparison.ratio);
    return text;
}

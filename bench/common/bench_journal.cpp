#include "bench_journal.h"

#include "journal/claim_journal.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

JournalComparison CompareJournalOnOff(const std::string& folder, int pairs,
                                      const std::function<double()>& load)
{
    std::vector<double> off, on, ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        double rate = load();
        if (rate <= 0)
            return {};
        off.push_back(rate);

        JournalOptions options;
        options.path = folder + "/journal-" + std::to_string(pair) + ".sqlite3";
        options.pruneInBackground = true;  // as the program runs it
        auto journal = std::make_unique<ClaimJournal>(options);
        SetProcessJournal(journal.get());
        rate = load();
        SetProcessJournal(nullptr);
        if (rate <= 0)
            return {};
        on.push_back(rate);
        ratios.push_back(on.back() / off.back());
    }
    return {Median(off), Median(on), Median(ratios), true};
}

std::string DescribeComparison(const JournalComparison& comparison)
{
    char text[96];
    std::snprintf(text, sizeof text, "off=%.0f/s on=%.0f/s ratio=%.2f", comparison.off, comparison.on,
                  comparison.ratio);
    return text;
}

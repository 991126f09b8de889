#include "bench_journal.h"

#include "journal/claim_journal.h"

#include <memory>

OnOffComparison CompareJournalOnOff(const std::string& folder, int pairs, const std::function<double()>& load)
{
    int pair = 0;
    return CompareOnOff(pairs, load, [&] {
        JournalOptions options;
        options.path = folder + "/journal-" + std::to_string(pair++) + ".sqlite3";
        options.pruneInBackground = true;  // as the program runs it
        auto journal = std::make_unique<ClaimJournal>(options);
        SetProcessJournal(journal.get());
        double rate = load();
        SetProcessJournal(nullptr);
        return rate;
    });
}

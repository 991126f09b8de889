// bench_claimfiles: the claim-file road in one process (controller, claim-file
// data source, relay thread) against the switch simulator answering at once:
// how long claim files wait for their responses, and what each claim costs on
// top of the switch's own time.
#include "bench_claim_road.h"
#include "bench_journal.h"
#include "bench_programs.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int directClaims = 200;
constexpr int journalFiles = 200;
constexpr int journalPairs = 9;
constexpr int journalSizeClaims = 10000;

bool Report(const RoadResult& result, double switchP50Ms)
{
    std::printf("claimfiles files=%d responses=%d relay_starts=%d seconds=%.3f rate=%.1f/s "
                "mean_to_response=%.1fms first_response=%.1fms per_claim=%.2fms switch_direct_p50=%.2fms "
                "overhead_per_claim=%.2fms pass_close=%.0fms\n",
                result.files, result.responses, result.relayStarts, result.secondsToLast,
                result.secondsToLast > 0 ? result.responses / result.secondsToLast : 0.0, result.meanToResponseMs,
                result.firstResponseMs, result.perClaimMs, switchP50Ms, result.perClaimMs - switchP50Ms,
                result.passCloseMs);
    std::fflush(stdout);
    for (const std::string& problem : result.problems)
        std::fprintf(stderr, "bench_claimfiles: files=%d: %s\n", result.files, problem.c_str());
    return result.problems.empty() && result.responses == result.files;
}

// The same claim files with and without the claim journal.
bool MeasureJournal(const std::string& folder)
{
    int run = 0;
    OnOffComparison comparison = CompareJournalOnOff(folder, journalPairs, [&] {
        // A folder of its own: the responses of the last run stay behind.
        std::string work = folder + "/journal-run" + std::to_string(++run);
        QDir().mkpath(QString::fromStdString(work));
        RoadResult result = RunClaimFiles(work, journalFiles);
        bool ok = result.problems.empty() && result.responses == result.files && result.secondsToLast > 0;
        for (const std::string& problem : result.problems)
            std::fprintf(stderr, "bench_claimfiles: journal: %s\n", problem.c_str());
        return ok ? result.responses / result.secondsToLast : 0.0;
    });
    if (!comparison.ok) {
        std::printf("journal claimfiles failed\n");
        return false;
    }
    std::printf("journal claimfiles %s\n", DescribeComparison(comparison).c_str());
    return true;
}

// What a journal's files hold after a long day of claims one at a time, each
// its own commit: the write-ahead file must not grow with them.
void ReportJournalSize(const std::string& folder)
{
    JournalSize size = MeasureJournalSize(folder, journalSizeClaims);
    std::printf("journal size claims=%d main=%.2fMB wal=%.2fMB\n", journalSizeClaims, size.mainMb, size.walMb);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "bench_claimfiles: no temporary folder\n");
        return 1;
    }
    UsePrivateSettings(home.path().toStdString());
    SwitchSimulator simulator({"--twofish"});
    if (simulator.port() == 0) {
        std::fprintf(stderr, "bench_claimfiles: the switch simulator did not start: %s\n",
                     qPrintable(simulator.failure()));
        return 1;
    }
    // The switch's own median time per claim, claims sent one after the other.
    std::optional<LoadResult> direct = RunPharmacyLoad(simulator.port(), 1, directClaims, {"--twofish"});
    if (!direct) {
        std::fprintf(stderr, "bench_claimfiles: claims straight to the switch simulator failed\n");
        return 1;
    }
    WriteRoadSettings(simulator.port());

    bool allRight = true;
    for (int files : {200, 20})
        allRight = Report(RunClaimFiles(home.path().toStdString(), files), direct->p50Ms) && allRight;
    allRight = MeasureJournal(home.path().toStdString()) && allRight;
    ReportJournalSize(home.path().toStdString());
    return allRight ? 0 : 1;
}

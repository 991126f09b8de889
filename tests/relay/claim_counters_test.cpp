/*
 * Tests the process-wide claim counters and the per-claim ClaimTally that feeds them. A tally is
 * begun with a source, takes Answered or AnsweredLocally calls, and adds its count on Finish. The
 * tests snapshot ProcessClaimCounters before and after and compare the differences, so counts
 * already made elsewhere in the process do not matter. Separate ClaimCounters instances check the
 * duration buckets and that each catalogue error code has a local-reply counter.
 */
#include "relay/claim_counters.h"

#include "reject/error_catalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Taking a difference between two snapshots cancels whatever earlier claims in the same process
// left in that counter.
uint64_t Counted(const ClaimCountsSnapshot& after, const ClaimCountsSnapshot& before, ClaimSource source,
                 ClaimOutcome outcome)
{
    return after.Claims(source, outcome) - before.Claims(source, outcome);
}

// Looks up the code's slot in kLocalReplyCodes and returns that slot's difference; a code not in
// the list gives 0, which is why the TUQ99 case expects no local reply counted.
uint64_t LocalReplies(const ClaimCountsSnapshot& after, const ClaimCountsSnapshot& before, const std::string& code)
{
    for (size_t i = 0; i < kLocalReplyCodes.size(); ++i)
        if (code == kLocalReplyCodes[i])
            return after.localReplies[i] - before.localReplies[i];
    return 0;
}

} // namespace

// A claim is counted once, when it finishes, under the last answer it had.
TEST(ClaimTally, CountsOnceUnderItsOutcome)
{
    // steps runs on the tally between Begin and Finish; a tally with no answer at all is counted
    // as Unknown.
    const struct {
        const char* name;
        ClaimSource source;
        void (*steps)(ClaimTally&);
        ClaimOutcome outcome;
        const char* reply;  // the local reply counted, or ""
    } cases[] = {
        {"answered", ClaimSource::File, [](ClaimTally& t) { t.Answered(); }, ClaimOutcome::Answered, ""},
        {"local", ClaimSource::Serial, [](ClaimTally& t) { t.AnsweredLocally("TUQ07"); }, ClaimOutcome::Local,
         "TUQ07"},
        {"answer, then a local reply", ClaimSource::Socket,
         [](ClaimTally& t) {
             // The last answer wins: Answered followed by AnsweredLocally is counted as Local
             // under TUQ08, and not as Answered too.
             t.Answered();
             t.AnsweredLocally("TUQ08");
         },
         ClaimOutcome::Local, "TUQ08"},
        {"local code not in the catalogue", ClaimSource::Socket, [](ClaimTally& t) { t.AnsweredLocally("TUQ99"); },
         ClaimOutcome::Local, ""},
        {"no answer", ClaimSource::File, [](ClaimTally&) {}, ClaimOutcome::Unknown, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ClaimCountsSnapshot before = ProcessClaimCounters().Snapshot();
        ClaimTally tally;
        tally.Begin(c.source);
        c.steps(tally);
        tally.Finish();
        // Finish runs twice, so the check below that every counter moved by exactly 0 or 1 also
        // proves a second Finish adds nothing.
        tally.Finish();
        const ClaimCountsSnapshot after = ProcessClaimCounters().Snapshot();
        // Every source and outcome pair is checked, not only the expected one, so a count under
        // the wrong source or outcome fails as well.
        for (ClaimSource source : kClaimSources)
            for (ClaimOutcome outcome : kClaimOutcomes)
                EXPECT_EQ(Counted(after, before, source, outcome), source == c.source && outcome == c.outcome ? 1u : 0u)
                    << SourceName(source) << " " << OutcomeName(outcome);
        for (const char* code : kLocalReplyCodes)
            EXPECT_EQ(LocalReplies(after, before, code), std::string(code) == c.reply ? 1u : 0u) << code;
    }
}

// Corvane's own window's claims at the relay are counted by their road.
TEST(ClaimTally, NeverBegunCountsNothing)
{
    const ClaimCountsSnapshot before = ProcessClaimCounters().Snapshot();
    ClaimTally tally;
    // Without Begin the tally has no source, so Answered and Finish leave every counter where it
    // was.
    tally.Answered();
    tally.Finish();
    const ClaimCountsSnapshot after = ProcessClaimCounters().Snapshot();
    for (ClaimSource source : kClaimSources)
        for (ClaimOutcome outcome : kClaimOutcomes)
            EXPECT_EQ(Counted(after, before, source, outcome), 0u);
}

TEST(ClaimCounters, DurationsFallInTheirBuckets)
{
    using namespace std::chrono;
    const struct {
        steady_clock::duration took;
        size_t bucket;  // index into kDurationBounds; its size: above them all
    } cases[] = {
        {milliseconds(0), 0},   {milliseconds(50), 0},  {milliseconds(51), 1}, {milliseconds(999), 4},
        {seconds(1), 4},        {seconds(61), 10},      {seconds(120), 10},    {seconds(121), 11},
    };
    // Bounds are inclusive: 50 ms stays in bucket 0 while 51 ms moves to bucket 1, 1 s shares
    // bucket 4 with 999 ms, and 120 s is still bucket 10 while 121 s goes on to bucket 11.
    for (const auto& c : cases) {
        SCOPED_TRACE(duration_cast<milliseconds>(c.took).count());
        // A fresh ClaimCounters per case keeps each bucket at zero or one and the sum equal to
        // this single duration.
        ClaimCounters counters;
        counters.CountClaim(ClaimSource::Socket, ClaimOutcome::Answered, "", c.took);
        const ClaimCountsSnapshot snapshot = counters.Snapshot();
        for (size_t i = 0; i <= kDurationBounds.size(); ++i)
            EXPECT_EQ(snapshot.durationBuckets[i], i == c.bucket ? 1u : 0u) << i;
        // The sum is kept in seconds as a double, so 999 ms adds 0.999.
        EXPECT_DOUBLE_EQ(snapshot.durationSumSeconds, duration<double>(c.took).count());
    }
}

TEST(ClaimCounters, EveryCatalogueReplyHasItsCounter)
{
    // Each code is taken from the error catalogue, so a catalogue reply without a slot in
    // kLocalReplyCodes would read back as 0 here.
    for (ErrorReply reply : {ErrorReply::HostDisconnected, ErrorReply::ProcessorTimedOut,
                             ErrorReply::ProcessorUnavailable, ErrorReply::HostResponseError}) {
        const std::string code = ErrorReplyFor(reply).code;
        ClaimCounters counters;
        counters.CountClaim(ClaimSource::File, ClaimOutcome::Local, code, {});
        // A default snapshot serves as zero, so the difference is the raw count.
        ClaimCountsSnapshot empty;
        EXPECT_EQ(LocalReplies(counters.Snapshot(), empty, code), 1u) << code;
    }
}

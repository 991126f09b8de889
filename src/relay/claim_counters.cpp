/*
 * Counts finished claims, local replies, claim durations and client connections in relaxed
 * atomics, in one process-wide set. A ClaimTally holds one claim's source, outcome and start time
 * from Begin to Finish, then hands them to CountClaim once. Snapshot copies every counter out for
 * a reader. Relaxed order is enough because each counter is read on its own, with no ordering
 * between them.
 */
#include "relay/claim_counters.h"

#include <algorithm>

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Returns the index of the first bound not below seconds, so each bound is inclusive: 0.05 goes to
// bucket 0, 0.07 to bucket 1, and anything above 120 to index 11, the extra +Inf bucket.
size_t BucketOf(double seconds)
{
    auto bound = std::lower_bound(kDurationBounds.begin(), kDurationBounds.end(), seconds);
    return static_cast<size_t>(bound - kDurationBounds.begin());
}

} // namespace

const char* SourceName(ClaimSource source)
{
    switch (source) {
    case ClaimSource::File:
        return "file";
    case ClaimSource::Serial:
        return "serial";
    case ClaimSource::Socket:
        break;
    }
    // Reached by Socket and by any value outside the enumeration.
    return "socket";
}

const char* OutcomeName(ClaimOutcome outcome)
{
    switch (outcome) {
    case ClaimOutcome::Answered:
        return "answered";
    case ClaimOutcome::Local:
        return "local";
    case ClaimOutcome::Unknown:
        break;
    }
    return "unknown";
}

void ClaimCounters::CountClaim(ClaimSource source, ClaimOutcome outcome, std::string_view localCode,
                               std::chrono::steady_clock::duration took)
{
    claims_[static_cast<int>(source)][static_cast<int>(outcome)].fetch_add(1, kRelaxed);
    if (outcome == ClaimOutcome::Local) {
        // The code is matched by text, not by pointer. A code absent from the list, or an empty
        // one, still counts the claim but counts no reply code.
        for (size_t i = 0; i < kLocalReplyCodes.size(); ++i)
            if (localCode == kLocalReplyCodes[i])
                localReplies_[i].fetch_add(1, kRelaxed);
    }
    // The sum is kept in whole microseconds so that an integer atomic can hold it. A negative
    // duration lands in bucket 0 and adds nothing to the sum.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    durationBuckets_[BucketOf(static_cast<double>(micros) / 1e6)].fetch_add(1, kRelaxed);
    durationSumMicroseconds_.fetch_add(static_cast<uint64_t>(std::max<int64_t>(0, micros)), kRelaxed);
}

void ClaimCounters::ConnectionOpened()
{
    inboundConnections_.fetch_add(1, kRelaxed);
}

void ClaimCounters::ConnectionClosed()
{
    inboundConnections_.fetch_sub(1, kRelaxed);
}

void ClaimCounters::CountRefusedConnection()
{
    refusedConnections_.fetch_add(1, kRelaxed);
}

ClaimCountsSnapshot ClaimCounters::Snapshot() const
{
    ClaimCountsSnapshot snapshot;
    for (size_t s = 0; s < kClaimSources.size(); ++s)
        for (size_t o = 0; o < kClaimOutcomes.size(); ++o)
            snapshot.claims[s][o] = claims_[s][o].load(kRelaxed);
    for (size_t i = 0; i < kLocalReplyCodes.size(); ++i)
        snapshot.localReplies[i] = localReplies_[i].load(kRelaxed);
    for (size_t i = 0; i < kDurationBounds.size() + 1; ++i)
        snapshot.durationBuckets[i] = durationBuckets_[i].load(kRelaxed);
    snapshot.durationSumSeconds = static_cast<double>(durationSumMicroseconds_.load(kRelaxed)) / 1e6;
    snapshot.inboundConnections = inboundConnections_.load(kRelaxed);
    snapshot.refusedConnections = refusedConnections_.load(kRelaxed);
    return snapshot;
}

ClaimCounters& ProcessClaimCounters()
{
    // Built on the first call; C++ makes this initialisation thread-safe.
    static ClaimCounters counters;
    return counters;
}

void ClaimTally::Begin(ClaimSource source)
{
    begun_ = true;
    source_ = source;
    outcome_ = ClaimOutcome::Unknown;
    // Resetting the outcome and the code lets one tally be reused for the next claim.
    localCode_ = {};
    start_ = std::chrono::steady_clock::now();
}

void ClaimTally::Answered()
{
    outcome_ = ClaimOutcome::Answered;
}

// The code is kept as the catalogue's own text, which outlives every claim.
void ClaimTally::AnsweredLocally(std::string_view code)
{
    outcome_ = ClaimOutcome::Local;
    auto known = std::find(kLocalReplyCodes.begin(), kLocalReplyCodes.end(), code);
    localCode_ = known == kLocalReplyCodes.end() ? std::string_view() : std::string_view(*known);
}

void ClaimTally::Finish()
{
    if (!begun_)
        return;
    // Cleared before counting, so a second Finish without a new Begin counts nothing.
    begun_ = false;
    ProcessClaimCounters().CountClaim(source_, outcome_, localCode_, std::chrono::steady_clock::now() - start_);
}

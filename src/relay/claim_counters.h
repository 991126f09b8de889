#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

// What every road counts of its claims for the metrics: claims by source and
// outcome, the relay's own replies by code, how long claims took, the
// relay's open client connections and the connections it refused. Counted whether or not a journal is kept.
// Plain atomics: the relay thread never waits for the reader.

enum class ClaimSource { File, Serial, Socket };
enum class ClaimOutcome { Answered, Local, Unknown };

inline constexpr std::array<ClaimSource, 3> kClaimSources {ClaimSource::File, ClaimSource::Serial,
                                                           ClaimSource::Socket};
inline constexpr std::array<ClaimOutcome, 3> kClaimOutcomes {ClaimOutcome::Answered, ClaimOutcome::Local,
                                                             ClaimOutcome::Unknown};
// The journal's names: file, serial, socket; answered, local, unknown.
const char* SourceName(ClaimSource source);
const char* OutcomeName(ClaimOutcome outcome);

// The codes of the relay's own replies, in catalogue order.
inline constexpr std::array<const char*, 4> kLocalReplyCodes {"TUQ02", "TUQ06", "TUQ07", "TUQ08"};
// Upper bounds of the duration buckets, in seconds; the last bucket is +Inf.
inline constexpr std::array<double, 11> kDurationBounds {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};

// The counts at one moment, read field by field (not as one transaction).
struct ClaimCountsSnapshot {
    uint64_t claims[kClaimSources.size()][kClaimOutcomes.size()] = {};
    uint64_t localReplies[kLocalReplyCodes.size()] = {};
    // Claims within each bound (not cumulative); the last entry is above them all.
    uint64_t durationBuckets[kDurationBounds.size() + 1] = {};
    double durationSumSeconds = 0;
    int64_t inboundConnections = 0;
    uint64_t refusedConnections = 0;

    uint64_t Claims(ClaimSource source, ClaimOutcome outcome) const
    {
        return claims[static_cast<int>(source)][static_cast<int>(outcome)];
    }
};

class ClaimCounters {
public:
    // A finished claim; localCode names the relay's reply when outcome is Local.
    void CountClaim(ClaimSource source, ClaimOutcome outcome, std::string_view localCode,
                    std::chrono::steady_clock::duration took);
    void ConnectionOpened();
    void ConnectionClosed();
    // A client that "InboundAllowedClients" does not name, closed at once.
    void CountRefusedConnection();
    ClaimCountsSnapshot Snapshot() const;

private:
    std::atomic<uint64_t> claims_[kClaimSources.size()][kClaimOutcomes.size()] = {};
    std::atomic<uint64_t> localReplies_[kLocalReplyCodes.size()] = {};
    std::atomic<uint64_t> durationBuckets_[kDurationBounds.size() + 1] = {};
    std::atomic<uint64_t> durationSumMicroseconds_ {0};
    std::atomic<int64_t> inboundConnections_ {0};
    std::atomic<uint64_t> refusedConnections_ {0};
};

// The one set of counters of the process.
ClaimCounters& ProcessClaimCounters();

// One claim on its way, counted into the process counters once, when it
// finishes. A tally never begun counts nothing (Corvane's own window's claims
// at the relay: their road counts them).
class ClaimTally {
public:
    void Begin(ClaimSource source);
    void Answered();
    // The relay's own reply, by its catalogue code.
    void AnsweredLocally(std::string_view code);
    // Counts the claim: answered, local, or unknown when neither came.
    void Finish();

private:
    bool begun_ = false;
    ClaimSource source_ = ClaimSource::Socket;
    ClaimOutcome outcome_ = ClaimOutcome::Unknown;
    std::string_view localCode_;  // one of kLocalReplyCodes, or empty
    std::chrono::steady_clock::time_point start_;
};

// An open client connection of the relay, counted for its lifetime.
class CountedConnection {
public:
    CountedConnection() { ProcessClaimCounters().ConnectionOpened(); }
    ~CountedConnection() { ProcessClaimCounters().ConnectionClosed(); }
    CountedConnection(const CountedConnection&) = delete;
    CountedConnection& operator=(const CountedConnection&) = delete;
};

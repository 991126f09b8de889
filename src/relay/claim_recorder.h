#pragma once
#include "relay/claim_counters.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ClaimJournal;

// What every road records of one claim: its row in the claim journal, when
// the process keeps one, and its count for the metrics, always. A recorder
// never begun records nothing (Corvane's own window's claims at the relay:
// their road records them). Once finished, later steps record nothing.
class ClaimRecorder {
public:
    // The claim arrived: its count starts and its pending row is noted from
    // its bytes (detail: claim file name, port and profile, client address).
    void Begin(ClaimSource source, const std::string& detail, const char* claim, size_t length);
    // The claim went upstream this way: host:port TLS|plain, modem, none.
    void SetRoute(std::string_view route);
    // The switch's answer (clear text).
    void Answered(const char* answer, size_t length);
    // A reply Corvane built itself, by its catalogue code.
    void AnsweredLocally(std::string_view code);
    // What came back through the relay: the relay's own reply or the switch's
    // answer, on the connection the relay holds now.
    void AnsweredThroughRelay(const std::string& response);
    void CountFailedPass();
    void SetFailedPasses(int count);
    // The answer was handed over, or why not: the row is complete.
    void Finish(std::string_view delivery);
    // Writes the steps noted since the last flush and waits for them (the
    // roads of the main thread; the relay hands its rows over once per loop
    // pass instead).
    void Flush();

private:
    // The journal while the claim has an open row in it, else null.
    ClaimJournal* Journal();

    int64_t row_ = 0;  // 0: none
    bool finished_ = false;
    bool unwritten_ = false;  // steps noted since the last flush
    ClaimTally tally_;
};

#pragma once
#include <ctime>
#include <map>
#include <string>

// The switch host:ports whose last connection attempt failed, passed over
// for a while so that one host that hangs or refuses does not cost every
// claim its connect time-out: 30 seconds after a failure, doubling with
// each further failure up to 5 minutes. A success forgets the host:port.
class HostPassOver {
public:
    static constexpr time_t kFirstSeconds = 30;
    static constexpr time_t kLongestSeconds = 300;

    // Records a failure at now; returns the end of the pass-over.
    time_t NoteFailure(const std::string& hostPort, time_t now);
    void NoteSuccess(const std::string& hostPort);
    bool PassedOver(const std::string& hostPort, time_t now) const;
    // The earliest pass-over still running at now, 0 when none is.
    time_t EarliestEnd(time_t now) const;

private:
    struct Record {
        int failures = 0;
        time_t until = 0;
    };
    std::map<std::string, Record> records_;
};

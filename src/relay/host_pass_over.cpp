/*
 * Keeps one failure record per host:port; NoteFailure doubles the pass-over per prior failure,
 * PassedOver and EarliestEnd read the end times, and NoteSuccess drops the record.
 */
#include "relay/host_pass_over.h"

#include <algorithm>

time_t HostPassOver::NoteFailure(const std::string& hostPort, time_t now)
{
    Record& record = records_[hostPort];
    time_t seconds = kFirstSeconds;
    // Prior failures 0,1,2,3,4 give 30, 60, 120, 240, then 480 capped to 300 seconds; the loop
    // stops once the cap is reached, so seconds cannot overflow.
    for (int i = 0; i < record.failures && seconds < kLongestSeconds; ++i)
        seconds *= 2;
    record.failures += 1;
    record.until = now + std::min(seconds, kLongestSeconds);
    return record.until;
}

void HostPassOver::NoteSuccess(const std::string& hostPort)
{
    records_.erase(hostPort);
}

bool HostPassOver::PassedOver(const std::string& hostPort, time_t now) const
{
    auto found = records_.find(hostPort);
    return found != records_.end() && found->second.until > now;
}

time_t HostPassOver::EarliestEnd(time_t now) const
{
    // Zero doubles as "none running".
    time_t earliest = 0;
    for (const auto& [hostPort, record] : records_)
        if (record.until > now && (earliest == 0 || record.until < earliest))
            earliest = record.until;
    return earliest;
}

#include "base/log_clock.h"

#include "base/time_text.h"

#include <atomic>
#include <limits>

namespace {

constexpr int64_t kSystemClock = std::numeric_limits<int64_t>::min();
// Read by every thread that logs; a test moves it while they write.
std::atomic<int64_t> setMoment{kSystemClock};

} // namespace

int64_t LogClockMs()
{
    const int64_t moment = setMoment.load(std::memory_order_relaxed);
    return moment == kSystemClock ? SystemClockMs() : moment;
}

void SetLogClockForTests(std::optional<int64_t> ms)
{
    setMoment.store(ms.value_or(kSystemClock), std::memory_order_relaxed);
}

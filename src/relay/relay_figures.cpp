/*
 * Keeps the relay's switch-connection figures behind one mutex, so the relay thread can note them
 * while the main thread reads copies. NoteUpstreamTrouble stores a reason that the next NoteRoute
 * to a new host:port uses as that change's why. NoteSwitchUnreachable opens an unreachable spell
 * and NoteSwitchReached closes it.
 */
#include "relay/relay_figures.h"

#include "base/time_text.h"

void RelayFigures::NoteUpstreamTrouble(const std::string& why)
{
    std::lock_guard lock(mutex_);
    pendingWhy_ = why;
}

void RelayFigures::NoteRoute(const std::string& route)
{
    std::lock_guard lock(mutex_);
    route_ = route;
    // Reconnecting to the route already in use updates only route_. The first real route is
    // recorded as a change but not counted, so changes_ counts only moves between routes.
    if (route == "none" || route == lastConnected_)
        return;
    const bool first = lastConnected_.empty();
    lastConnected_ = route;
    lastChange_ = {SystemClockMs(), route, first ? "the relay's first connection" : pendingWhy_};
    pendingWhy_.clear();
    if (!first)
        ++changes_;
}

std::string RelayFigures::Route() const
{
    std::lock_guard lock(mutex_);
    return route_;
}

UpstreamChange RelayFigures::LastChange() const
{
    std::lock_guard lock(mutex_);
    return lastChange_;
}

int64_t RelayFigures::Changes() const
{
    std::lock_guard lock(mutex_);
    return changes_;
}

void RelayFigures::NoteStartFailure(const std::string& reason)
{
    std::lock_guard lock(mutex_);
    startFailure_ = reason;
}

std::string RelayFigures::StartFailure() const
{
    std::lock_guard lock(mutex_);
    return startFailure_;
}

void RelayFigures::NoteSwitchUnreachable(const std::string& why)
{
    std::lock_guard lock(mutex_);
    // The first failure fixes sinceMs; later failures only replace why.
    if (!unreachable_)
        unreachable_ = SwitchUnreachable{SystemClockMs(), why};
    unreachable_->why = why;
}

void RelayFigures::NoteSwitchReached()
{
    std::lock_guard lock(mutex_);
    unreachable_.reset();
}

std::optional<SwitchUnreachable> RelayFigures::Unreachable() const
{
    std::lock_guard lock(mutex_);
    return unreachable_;
}

RelayFigures& ProcessRelayFigures()
{
    static RelayFigures figures;
    return figures;
}

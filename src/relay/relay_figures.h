#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// A change of the switch connection the relay uses.
struct UpstreamChange {
    int64_t timeMs = 0;          // UTC; 0 when there was none
    std::string route = "none";  // host:port TLS|plain
    std::string why;
};

// The switch could not be reached, since when and why; none while claims
// reach it.
struct SwitchUnreachable {
    int64_t sinceMs = 0;  // UTC; the first failure since the switch was last reached
    std::string why;      // the last failure's reason
};

// What the relay tells the main thread for --status and the metrics. The
// switch connection's changes are rare and take a lock; nothing on a
// claim's way does.
class RelayFigures {
public:
    // Why the next connection will be made (the last one failed, or closed).
    void NoteUpstreamTrouble(const std::string& why);
    // The connection now in use, or "none"; a new host:port counts as a change.
    void NoteRoute(const std::string& route);
    std::string Route() const;
    UpstreamChange LastChange() const;
    int64_t Changes() const;
    // Why the relay last failed to start, in a few words ("the inbound port
    // 127.0.0.1:6670 is in use"); empty when it started or was stopped.
    void NoteStartFailure(const std::string& reason);
    std::string StartFailure() const;
    // A series of connection attempts reached no switch host, or the
    // switch was reached (a connection opened).
    void NoteSwitchUnreachable(const std::string& why);
    void NoteSwitchReached();
    std::optional<SwitchUnreachable> Unreachable() const;

private:
    mutable std::mutex mutex_;
    std::string route_ = "none";
    std::string lastConnected_;
    std::string pendingWhy_;
    UpstreamChange lastChange_;
    int64_t changes_ = 0;
    std::string startFailure_;
    std::optional<SwitchUnreachable> unreachable_;
};

// The one set of figures of the process.
RelayFigures& ProcessRelayFigures();

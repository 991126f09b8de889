#pragma once
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <optional>
#include <string>

class DispatchController;

// The watchdog's rule: the main loop pings only while the relay's loop, when
// a relay runs, has also gone round within the interval; a hang in either
// stops the pings and systemd restarts Corvane.
bool WatchdogMayPing(std::optional<std::chrono::steady_clock::time_point> relayLastPass,
                     std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration interval);

// Tells systemd (sd_notify) how the service stands: READY=1 once the data
// source is open or Corvane waits, always with a STATUS= saying what it
// serves or why it waits; a STATUS= for each new status text and each
// change of the data source's state; RELOADING=1 and READY=1 around a
// reload, STOPPING=1 at Exit, and the watchdog's pings every half of
// $WATCHDOG_USEC. Without $NOTIFY_SOCKET it sends nothing.
class ServiceNotifier : public QObject {
public:
    explicit ServiceNotifier(DispatchController& controller, QObject* parent = nullptr);

    void StatusText(const QString& text);
    void Reloading();
    void Stopping();

private:
    void OnSourceStateChanged();
    void WatchdogTick();
    void SendStatus(const std::string& status);
    void Send(const std::string& message);

    DispatchController& controller_;
    QTimer watchdog_;
    std::chrono::steady_clock::duration watchdogInterval_{};
    bool ready_ = false;
    bool reloading_ = false;
    bool stopping_ = false;
    std::string lastStatus_;
};

/*
 * Keeps systemd informed of the service's state through sd_notify. Three things drive it: the
 * controller's SourceStateChanged signal, calls to StatusText, Reloading and Stopping, and a
 * watchdog timer. The first change to a state other than Closed sends READY=1 with the status.
 * Later changes send only STATUS=, until Reloading arms another READY=1. Every STATUS= after
 * READY=1 passes through SendStatus, which drops a text equal to the one last sent, so lastStatus_
 * is shared by the READY and STATUS paths.
 */
#include "app/service_notifier.h"

#include "app/dispatch_controller.h"
#include "base/general_log.h"
#include "config/settings.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

// RELOADING=1 carries the monotonic clock, as systemd asks of a reload.
std::string MonotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds times a million plus nanoseconds over a thousand: tv_sec 12 and tv_nsec 345678901
    // give "12345678".
    return std::to_string(static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
}

// A line break would end the assignment early.
std::string OneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Where the open data source takes its claims from; a settings file spoilt
// while Corvane runs leaves it unsaid.
std::string ServedFrom(DispatchController& controller)
{
    try {
        if (IsDataSourceFile())
            return "from " + GetClaimFileMask() + " (claim files)";
        if (IsDataSourceSerialPort())
            return "on " + controller.Modem().SourcePortName();
        const std::string host = GetInboundHostName();
        const std::string port = std::to_string(GetInboundPort());
        return "on " + (host.empty() ? port : host + ":" + port) + " (socket port)";
    } catch (const SettingsError&) {
        return "(the settings file cannot be read)";
    }
}

// What the data source does, as systemd's status line says it.
std::string SourceStatus(DispatchController& controller)
{
    const SourceState& source = controller.Source();
    if (source.kind == SourceState::Kind::Waiting)
        return "Waiting: " + source.why;
    if (source.kind == SourceState::Kind::Closed)
        return source.why.empty() ? "Data source is closed/disabled." : "Closed: " + source.why;
    return "Serving claims " + ServedFrom(controller);
}

} // namespace

bool WatchdogMayPing(std::optional<std::chrono::steady_clock::time_point> relayLastPass,
                     std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration interval)
{
    // No relay (nullopt) never holds the ping back; a last pass exactly one interval ago still
    // allows it, since the test is <=.
    return !relayLastPass || now - *relayLastPass <= interval;
}

ServiceNotifier::ServiceNotifier(DispatchController& controller, QObject* parent)
    : QObject(parent)
    , controller_(controller)
{
    connect(&controller_, &DispatchController::SourceStateChanged, this, &ServiceNotifier::OnSourceStateChanged);
    uint64_t watchdogUsec = 0;
    // A negative return (failure) or zero (no watchdog asked for) leaves the timer stopped and
    // watchdogInterval_ at zero, so WatchdogTick never runs.
    if (sd_watchdog_enabled(0, &watchdogUsec) <= 0 || watchdogUsec == 0)
        return;
    // Pinging at half the timeout leaves one missed tick of slack: a WATCHDOG_USEC of 20 s gives a
    // 10 s timer, and the relay's loop may be silent for at most 10 s.
    watchdogInterval_ = std::chrono::microseconds(watchdogUsec / 2);
    watchdog_.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(watchdogInterval_));
    connect(&watchdog_, &QTimer::timeout, this, &ServiceNotifier::WatchdogTick);
    watchdog_.start();
}

void ServiceNotifier::StatusText(const QString& text)
{
    if (!text.isEmpty())
        SendStatus(text.toStdString());
}

void ServiceNotifier::Reloading()
{
    reloading_ = true;
    Send("RELOADING=1\nMONOTONIC_USEC=" + MonotonicMicroseconds());
}

void ServiceNotifier::Stopping()
{
    stopping_ = true;
    Send("STOPPING=1");
}

void ServiceNotifier::OnSourceStateChanged()
{
    const SourceState& source = controller_.Source();
    const std::string status = SourceStatus(controller_);
    // Stopping, a closed source, or a service already ready with no reload pending gets a plain
    // STATUS=; only the first open or waiting state, or the first after Reloading, sends READY=1.
    if (stopping_ || source.kind == SourceState::Kind::Closed || (ready_ && !reloading_)) {
        SendStatus(status);
        return;
    }
    ready_ = true;
    reloading_ = false;
    // Recording the text here keeps the next SendStatus from repeating what READY=1 already
    // carried.
    lastStatus_ = status;
    Send("READY=1\nSTATUS=" + OneLine(status));
}

// The status systemd already shows is not sent again.
void ServiceNotifier::SendStatus(const std::string& status)
{
    if (status == lastStatus_)
        return;
    lastStatus_ = status;
    Send("STATUS=" + OneLine(status));
}

void ServiceNotifier::WatchdogTick()
{
    const auto now = std::chrono::steady_clock::now();
    const auto relayLastPass = controller_.RelayLoopLastPass();
    if (WatchdogMayPing(relayLastPass, now, watchdogInterval_)) {
        Send("WATCHDOG=1");
        return;
    }
    // Reached only when relayLastPass holds a value, because an empty one always lets
    // WatchdogMayPing pass.
    const auto silent = std::chrono::duration_cast<std::chrono::seconds>(now - *relayLastPass);
    LogMsg("The relay's loop has not gone round for %lld seconds: no watchdog ping.",
           static_cast<long long>(silent.count()));
}

void ServiceNotifier::Send(const std::string& message)
{
    // sd_notify returns a negative errno on failure, hence strerror(-error); a zero return, with
    // nowhere to send, is not logged.
    if (int error = sd_notify(0, message.c_str()); error < 0)
        LogMsg("Cannot tell systemd '%s': %s", message.c_str(), std::strerror(-error));
}

/*
 * Starts, keeps or replaces the status server to match the settings each time Apply is called, and
 * remembers the host and port last applied.
 */
#include "app/status_listener.h"

#include "base/general_log.h"
#include "base/journal_stream.h"
#include "config/settings.h"

StatusListener::StatusListener(StatusServer::MetricsSource metrics, StatusServer::StatusSource status,
                               std::function<void(const std::string&)> onError)
    : metrics_(std::move(metrics))
    , status_(std::move(status))
    , onError_(std::move(onError))
{
}

void StatusListener::Apply()
{
    std::string host;
    int port = 0;
    try {
        host = GetStatusHostName();
        port = GetStatusPort();
    } catch (const SettingsError&) {
        return;  // the reload reports the file; the server stays as it is
    }
    // Unchanged settings with a live server keep it; after a failed listen server_ is empty, so
    // the same settings are tried again.
    if (server_ && host == host_ && port == port_)
        return;
    // The old server is dropped before the new one listens, so its port is free again.
    server_.reset();
    host_ = host;
    port_ = port;
    if (port == 0)
        return;
    auto server = std::make_unique<StatusServer>(metrics_, status_);
    if (!server->Listen(QString::fromStdString(host), static_cast<quint16>(port))) {
        const std::string text = "The status server cannot listen on " + host + ":" + std::to_string(port) +
                                 ": " + server->Error().toStdString();
        LogMsg("%s", text.c_str());
        WriteStandardErrorLine(LinePriority::Warning, "corvane: " + text);
        onError_(text);
        return;
    }
    LogMsg("The status server listens on %s:%d.", host.c_str(), port);
    // server_ is set only on success, so Port() reports 0 after a failure.
    server_ = std::move(server);
}

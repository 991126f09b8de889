#pragma once
#include "app/status_server.h"

#include <memory>
#include <string>

// Keeps the status server where "StatusPort" and "StatusHostName" say: off
// at port 0, listening anew when a reload changes either. A port that cannot
// be listened on is logged and told to onError; claims go on regardless.
class StatusListener {
public:
    StatusListener(StatusServer::MetricsSource metrics, StatusServer::StatusSource status,
                   std::function<void(const std::string&)> onError);

    // Reads the settings and listens, stops or stays as they say.
    void Apply();
    // The port listened on; 0 when off or failed.
    quint16 Port() const { return server_ ? server_->Port() : 0; }

private:
    StatusServer::MetricsSource metrics_;
    StatusServer::StatusSource status_;
    std::function<void(const std::string&)> onError_;
    std::unique_ptr<StatusServer> server_;
    std::string host_;
    int port_ = 0;
};

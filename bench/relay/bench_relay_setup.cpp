/*
 * Gives the relay a private settings file in the given folder, a free loopback port, and one
 * plain-TCP upstream: the switch simulator on 127.0.0.1. All of this is written in the
 * constructor, before start creates the RelayRun that runs the relay's thread.
 */
#include "bench_relay_setup.h"

#include "bench_programs.h"

#include "config/settings.h"

#include <cstdlib>

namespace {

void WriteUpstreamSettings(std::uint16_t switchPort)
{
    SetInboundIdleTimeout(0);
    SetEnableNetwork1(true);
    SetOutboundHostName1("127.0.0.1");
    SetOutboundPort1A(switchPort);
    SetOutboundPort1B(0);
    SetEnableNetwork2(false);
    SetEnableNetwork3(false);
    SetEnableOutboundSSLCommunications(false);
    SetEnableOutboundTwofishSecurity(false);
    SetEnableNetworkDebugMessages(false);
}

}  // namespace

BenchRelay::BenchRelay(const std::string& folder, std::uint16_t switchPort)
{
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("CORVANE_SETTINGS", (folder + "/Corvane.reg").c_str(), 1);
    port_ = FreeLoopbackPort();
    UseLoopbackRelaySettings(port_);
    WriteUpstreamSettings(switchPort);
}

bool BenchRelay::start()
{
    relay_ = std::make_unique<RelayRun>();
    return relay_->WaitReady(startWaitSeconds);
}

/*
 * Turns the relay's start-up failures into short clauses for the status text. These cover the
 * listening socket's open result with its errno, one switch connection's errno or timeout, an
 * unresolved switch host, an unusable TLS file, and the summary when no switch host was reached.
 * Each function only builds a string from its arguments, and nothing is logged or kept.
 */
#include "relay/start_failure.h"

#include "relay/socket_util.h"

#include <cerrno>
#include <cstring>

namespace {

// The inbound host is optional: without it the relay listens on this
// computer's own name.
std::string InboundEndpoint(const std::string& host, int port)
{
    // With no host the endpoint is the port alone: host "" and port 5101 give "5101", host
    // "relay1" gives "relay1:5101".
    return host.empty() ? std::to_string(port) : host + ":" + std::to_string(port);
}

} // namespace

std::string InboundOpenFailure(const std::string& host, int port, int code, int error)
{
    if (code == kOpenUnresolved)
        return "the inbound host name " + host + " cannot be resolved to an IPv4 address";
    if (code == kOpenBadPort)
        return "the inbound port " + std::to_string(port) + " is not a port number";
    // Only a bind failure is told apart by its errno: EADDRINUSE names the whole endpoint,
    // EADDRNOTAVAIL only the host.
    if (code == kOpenBindFailed && error == EADDRINUSE)
        return "the inbound port " + InboundEndpoint(host, port) + " is in use";
    if (code == kOpenBindFailed && error == EADDRNOTAVAIL)
        return "the inbound address " + host + " is not one of this computer's";
    // Any other code, and a bind failure with another errno, ends here with strerror's text for
    // error.
    return "the inbound port " + InboundEndpoint(host, port) + " cannot be opened (" + std::strerror(error) + ")";
}

std::string ConnectFailure(const std::string& dialled, int error)
{
    // Only ECONNREFUSED has its own words; every other errno falls to strerror's text.
    if (error == ECONNREFUSED)
        return dialled + " refused the connection";
    return dialled + " cannot be reached (" + std::strerror(error) + ")";
}

std::string ConnectTimedOut(const std::string& dialled, int seconds)
{
    return dialled + " did not answer within " + SecondsText(seconds);
}

std::string UnresolvedSwitchHost(const std::string& host)
{
    return "the switch host name " + host + " cannot be resolved";
}

std::string UnnamedConnectFailure(const std::string& dialled)
{
    return "the connection to " + dialled + " failed";
}

std::string SecondsText(int seconds)
{
    // Only exactly 1 is singular, so 0 gives "0 seconds" and 6 gives "6 seconds".
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

std::string UnusableTlsFile(const std::string& what, const std::string& path, const std::string& why)
{
    return "the TLS " + what + " file '" + path + "' cannot be used (" + why + ")";
}

std::string NoSwitchReached(const std::string& lastFailure)
{
    // An empty lastFailure drops the parentheses instead of showing "()".
    if (lastFailure.empty())
        return "no switch host could be reached";
    return "no switch host could be reached (" + lastFailure + ")";
}

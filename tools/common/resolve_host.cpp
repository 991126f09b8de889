/*
 * Turns ResolveIPv4's nonzero status code into false plus a readable message from gai_strerror.
 */
#include "resolve_host.h"

#include "relay/socket_util.h"

#include <netdb.h>

bool ResolveHost(const std::string& host, in_addr& address, std::string& error)
{
    if (int rc = ResolveIPv4(host.c_str(), &address); rc != 0) {
        error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return false;
    }
    return true;
}

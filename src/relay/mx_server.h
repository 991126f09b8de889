#pragma once
#include "relay/mx_types.h"

class TMxSockThread;

// The relay configuration from the settings; null when it cannot be built.
std::unique_ptr<MXCFG> mxConfig();

// Opens the relay: configuration, listening socket and, unless on demand,
// the upstream connection. Null on failure.
MX* mxOpen();

// Waits for readable sockets until the nearest deadline, or at most a second
// when finishing: the number ready, 0 on timeout, wake-up or stop request,
// -1 on failure.
int mxSelect(MX* mx, bool finishing = false);

// Closes a relay context's connections and listening socket and frees it.
void mxShutdown(MX* mx);

// The relay thread's function: the server loop.
void mxtuq_svr(TMxSockThread& thread);

#pragma once
#include "relay/mx_types.h"

// Connecting to the switch: a series of attempts over hosts 1 to 3 and
// their ports A and B in that order, one host:port at a time. Each attempt
// (TCP connect, then the TLS handshake) runs in non-blocking steps with its
// own deadline ("OutboundConnectTimeout"), so that the relay's loop goes on
// serving its clients meanwhile. A host:port that failed is passed over by
// later series while another can be tried.

enum class ConnectProgress {
    Connected,
    Waiting,  // an attempt is under way: step it when its socket is ready
    Failed,   // no host:port is left in the series
};

// Begins a series (after the dial-up step, when one is configured).
ConnectProgress mxClientConnectStart(MX* mx);

// Advances the attempt under way; harmless before its socket is ready.
ConnectProgress mxClientConnectStep(MX* mx);

// The open connection's host refused us after connecting: closes it, passes
// the host:port over and goes on with the ports and hosts after it.
ConnectProgress mxClientConnectNext(MX* mx);

// Connects before the loop runs, stepping the series until it ends: 0
// connected, 1 already connected, -1 every host failed, the dial-up step
// failed or a stop was requested.
int mxClientConnect(MX* mx);

// Ends the attempt under way, if any, without a word about the connection.
void mxClientConnectAbandon(MX* mx);

// Puts the attempt's socket into the set that its step waits on.
void AddConnectWaits(MX* mx, SocketSet* readSet, SocketSet* writeSet);

// When the loop must look at the switch connection again without a socket
// being ready: the attempt's deadline, or, for a relay that keeps its
// connection, the end of the first pass-over while none is open. 0: never.
time_t UpstreamWakeTime(MX* mx);

// A relay that keeps its connection should begin a series now: none is open
// or under way, and some host:port is not passed over.
bool ShouldReconnect(MX* mx);

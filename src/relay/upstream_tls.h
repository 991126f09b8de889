#pragma once
#include "relay/mx_types.h"

// TLS on the upstream socket (OpenSSL 3). The handshake and the reads never
// wait; a write waits for the socket with poll() within its deadline and the
// relay's terminate request.

// Sets up the client context and the TLS connection on the connected
// socket: false when a step failed (logged). The caller closes.
bool mxSslStart(MX* mx, const char* host);

// One step of the handshake, never waiting: 1 done, 0 waiting for the socket
// (to be writable when wantsWrite is set, else readable), -1 failed (logged).
int mxSslHandshakeStep(MX* mx, const char* host, bool* wantsWrite);

// The handshake's deadline passed: said in the log's words and in plain ones.
void mxSslHandshakeTimedOut(MX* mx, const char* host);

// Writes the 16 + data-length bytes of the send frame: the frame length, -1
// on failure, -2 when not all was written in time, -3 on terminate.
int mxSSL_write(MX* mx, MXTX* tx);

// Reads what has arrived, up to size bytes, without waiting: the count, 0
// when no application data is there yet (a readable socket may carry only
// TLS housekeeping such as session tickets), -1 on failure (reason set).
int mxSslReadAvailable(MX* mx, char* buffer, int size);

// Bytes already decrypted and waiting inside the TLS connection.
bool mxSslPending(MX* mx);

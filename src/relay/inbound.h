#pragma once
#include "relay/mx_types.h"

#include <optional>
#include <vector>

// The relay's client side: accepting connections, reading framed claims,
// the transaction table with its deadlines, and writing responses back in
// each client's own framing.

// 0 when a connection was accepted, else -1 (MX error 0: nothing to accept).
int mxSockNew(MX* mx);

// For a pass whose only ready socket is the listener, before its lines:
// refuses the waiting connections that InboundAllowedClients does not name,
// up to the first one it lets in, which mxSockNew then takes. False when
// connections were refused and none is left (or a thousand were refused;
// the rest wait for the next pass): the pass has nothing else to do. True
// when one is let in, and when accept() failed before or without a refusal
// (mxSockNew meets the failure again and logs it).
bool mxSockTurnAwayRefused(MX* mx);

// Accepts the connections still waiting in the listen backlog after
// mxSockNew, so that a burst of clients is taken in one pass instead of
// one pass each. Returns how many; a failure is logged by mxSockNew's
// lines and sets MX error.
int mxSockNewWaiting(MX* mx);

// A new transaction appended to the connection, or null.
MXTX* mxTxNew(MX* mx, MXSOCK* mxSock);

// The connection's first transaction whose claim is complete and not yet
// forwarded, or null.
MXTX* FirstCompleteTransaction(MXSOCK* mxSock);

// The first connection, in list order, whose socket is in the ready set.
MXSOCK* mxSockReady(MX* mx);

// The claim data length when a claim has just become complete, 0 when more
// bytes are needed, -1 on failure; tx names the transaction concerned.
int mxSockRead(MX* mx, MXSOCK* mxSock, MXTX** tx);

// After a failed read: closes the connection, unless the client sent garbage
// behind claims that still await their answers. Then nothing more is read
// from it, and it closes once they are answered (mxSockCloseAnswered).
void mxSockEndReading(MXSOCK* mxSock, MXTX* failed);

// Closes the connections no longer read whose claims are all answered.
void mxSockCloseAnswered(MX* mx);

// True when a claim of the connection awaits its answer (complete, or
// forwarded); a claim still being read does not.
bool AwaitsAnswers(const MXSOCK* mxSock);

// Delivers the response held in the upstream frame to its client: 0, or -1.
int mxSockWrite(MX* mx);

// Answers transactions past their deadline (TUQ06) and closes connections
// idle too long, quiet long enough after a TUQ07, or whose claim did not
// come whole within the idle time. Returns how many were handled.
int mxTimeout(MX* mx);

// Release a connection (its transactions and socket with it) or a transaction.
void mxSockFree(MXSOCK* mxSock);
void mxTxFree(MXTX* tx);

// Every transaction of every connection, connections in list order and
// transactions in creation order.
std::vector<MXTX*> PendingTransactions(MX* mx);

// Transactions whose claim is complete and that wait for the switch: the
// ones an upstream loss concerns.
std::vector<MXTX*> TransactionsAwaitingSwitch(MX* mx);

// The nearest transaction or connection deadline; nothing when none.
std::optional<RelayClock::time_point> NearestDeadline(MX* mx);

// The client was answered: its idle time starts again, and a close after a
// TUQ07 no longer applies.
void RestartIdleDeadline(MXSOCK* mxSock);

// After a TUQ07: once no claim of the connection awaits its answer, the
// connection closes when the client has sent nothing for a second. The
// claims it sent before it read the answer are read and answered first.
void CloseWhenQuiet(MXSOCK* mxSock);

// The next relay sequence number: 1, 2, ... 99999999, 1, ...
long NextRelaySequenceNumber();

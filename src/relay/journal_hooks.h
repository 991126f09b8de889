#pragma once
#include "relay/mx_types.h"

#include <string>

// What the relay tells the claim journal, when the process keeps one, and
// the claim counters of the metrics, always.
// Claims of Corvane's own window are journaled by the road they came from
// (claim files, the serial line), not here.

// A client's claim is complete: its pending row.
void JournalClaimReceived(MXSOCK* mxSock, MXTX* tx);
// The claim went upstream this way: host:port TLS|plain, or modem.
void JournalRoute(MXTX* tx, const std::string& route);
// The switch's answer (clear text) is about to go to the client.
void JournalAnswer(MXTX* tx, const char* data, int length);
// The relay answers the claim itself with this catalogue code.
void JournalLocalReply(MXTX* tx, const char* code);
// The answer was written to the client, or its send failed.
void JournalHandedOver(MXTX* tx, bool written);
// The claim ends without an answer handed over (its connection went).
void JournalClaimDropped(MXTX* tx, const char* why);
// A claim begun and never whole: came tells how much of it came.
void JournalClaimCutShort(MXSOCK* mxSock, MXTX* tx, const std::string& came);
// The upstream connection now in use, for the other roads' rows.
void JournalPublishRoute(const std::string& route);
// Wakes the journal's writer thread for the rows of this loop pass; the
// relay itself writes nothing.
void JournalWake();

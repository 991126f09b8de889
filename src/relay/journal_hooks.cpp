#include "relay/journal_hooks.h"

#include "journal/claim_journal.h"

void JournalClaimReceived(MXSOCK* mxSock, MXTX* tx)
{
    if (!mxSock->ownLink)
        tx->recorder.Begin(ClaimSource::Socket, mxSock->peer, tx->data(), static_cast<size_t>(tx->dataLength));
}

void JournalRoute(MXTX* tx, const std::string& route)
{
    tx->recorder.SetRoute(route);
}

void JournalAnswer(MXTX* tx, const char* data, int length)
{
    tx->recorder.Answered(data, static_cast<size_t>(length));
}

void JournalLocalReply(MXTX* tx, const char* code)
{
    if (tx)
        tx->recorder.AnsweredLocally(code);
}

// Freeing the claim later finds nothing more to record.
void JournalHandedOver(MXTX* tx, bool written)
{
    tx->recorder.Finish(written ? "written to the client" : "not written: the send to the client failed");
}

void JournalClaimDropped(MXTX* tx, const char* why)
{
    tx->recorder.Finish(why);
}

// Counted as a claim without an answer; its row has no routing fields: a
// claim that never came whole is not read.
void JournalClaimCutShort(MXSOCK* mxSock, MXTX* tx, const std::string& came)
{
    if (mxSock->ownLink)
        return;
    tx->recorder.Begin(ClaimSource::Socket, mxSock->peer, nullptr, 0);
    tx->recorder.Finish("not read whole: " + came + " came");
}

void JournalPublishRoute(const std::string& route)
{
    if (ClaimJournal* journal = ProcessJournal())
        journal->PublishRoute(route);
}

void JournalWake()
{
    if (ClaimJournal* journal = ProcessJournal())
        journal->HandOver();
}

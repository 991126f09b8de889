#include "relay/journal_hooks.h"

#include "journal/claim_journal.h"

void JournalClaimReceived(MXSOCK* mxSock, MXTX* tx)
{
    if (!mxSock->ownLink)
        tx->tally.Begin(ClaimSource::Socket);
    ClaimJournal* journal = ProcessJournal();
    if (journal && !mxSock->ownLink)
        tx->journalId = journal->Begin("socket", mxSock->peer, tx->data(), static_cast<size_t>(tx->dataLength));
}

void JournalRoute(MXTX* tx, const std::string& route)
{
    if (ClaimJournal* journal = ProcessJournal(); journal && tx->journalId)
        journal->SetRoute(tx->journalId, route);
}

void JournalAnswer(MXTX* tx, const char* data, int length)
{
    tx->tally.Answered();
    if (ClaimJournal* journal = ProcessJournal(); journal && tx->journalId)
        journal->Answered(tx->journalId, data, static_cast<size_t>(length));
}

void JournalLocalReply(MXTX* tx, const char* code)
{
    if (tx)
        tx->tally.AnsweredLocally(code);
    if (ClaimJournal* journal = ProcessJournal(); journal && tx && tx->journalId)
        journal->AnsweredLocally(tx->journalId, code);
}

void JournalHandedOver(MXTX* tx, bool written)
{
    tx->tally.Finish();
    if (ClaimJournal* journal = ProcessJournal(); journal && tx->journalId)
        journal->Finish(tx->journalId, written ? "written to the client" : "not written: the send to the client failed");
    // Freeing the claim later finds nothing more to record.
    tx->journalId = 0;
}

void JournalClaimDropped(MXTX* tx, const char* why)
{
    tx->tally.Finish();
    if (ClaimJournal* journal = ProcessJournal(); journal && tx->journalId)
        journal->Finish(tx->journalId, why);
    tx->journalId = 0;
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

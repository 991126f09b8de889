/*
 * Sends each step of one claim to the metrics tally, always, and to the claim journal's row when
 * the process keeps a journal. Begin opens both. Later steps reach the row through Journal(),
 * which also notes that something awaits Flush. Finish completes the row, and after that steps go
 * nowhere.
 */
#include "relay/claim_recorder.h"

#include "journal/claim_journal.h"
#include "reject/error_catalogue.h"

void ClaimRecorder::Begin(ClaimSource source, const std::string& detail, const char* claim, size_t length)
{
    tally_.Begin(source);
    finished_ = false;
    ClaimJournal* journal = ProcessJournal();
    // Row 0 means no row, so every later journal step is skipped.
    row_ = journal ? journal->Begin(SourceName(source), detail, claim, length) : 0;
    unwritten_ = row_ != 0;
}

void ClaimRecorder::SetRoute(std::string_view route)
{
    if (ClaimJournal* journal = Journal())
        journal->SetRoute(row_, route);
}

void ClaimRecorder::Answered(const char* answer, size_t length)
{
    tally_.Answered();
    if (ClaimJournal* journal = Journal())
        journal->Answered(row_, answer, length);
}

void ClaimRecorder::AnsweredLocally(std::string_view code)
{
    tally_.AnsweredLocally(code);
    if (ClaimJournal* journal = Journal())
        journal->AnsweredLocally(row_, code);
}

void ClaimRecorder::AnsweredThroughRelay(const std::string& response)
{
    // The route is taken from the connection the relay holds now, before the answer is noted.
    if (ClaimJournal* journal = Journal())
        journal->SetRoute(row_, journal->CurrentRoute());
    // An empty code means the response is the switch's answer.
    std::string localCode = LocalReplyCodeOf(response);
    if (localCode.empty())
        Answered(response.data(), response.size());
    else
        AnsweredLocally(localCode);
}

void ClaimRecorder::CountFailedPass()
{
    if (ClaimJournal* journal = Journal())
        journal->CountFailedPass(row_);
}

void ClaimRecorder::SetFailedPasses(int count)
{
    if (ClaimJournal* journal = Journal())
        journal->SetFailedPasses(row_, count);
}

void ClaimRecorder::Finish(std::string_view delivery)
{
    tally_.Finish();
    if (ClaimJournal* journal = Journal())
        journal->Finish(row_, delivery);
    // Set last, so that Finish itself still reaches the row.
    finished_ = true;
}

void ClaimRecorder::Flush()
{
    // Reads the journal directly rather than through Journal(), so a finished row still gets
    // written.
    ClaimJournal* journal = ProcessJournal();
    if (journal && unwritten_)
        journal->Flush();
    unwritten_ = false;
}

ClaimJournal* ClaimRecorder::Journal()
{
    if (row_ == 0 || finished_)
        return nullptr;
    ClaimJournal* journal = ProcessJournal();
    if (journal)
        unwritten_ = true;
    return journal;
}

/*
 * Installs a process-wide journal notice hook for as long as this object lives. The hook queues
 * each sentence onto this object's thread, where it is recorded through the error callback and
 * shown by the notifier.
 */
#include "app/journal_notices.h"

#include "app/user_notifier.h"
#include "journal/claim_journal.h"

#include <QMetaObject>

JournalNotices::JournalNotices(UserNotifier& notifier, std::function<void(const std::string&)> noteError,
                               QObject* parent)
    : QObject(parent)
    , notifier_(notifier)
    , noteError_(std::move(noteError))
{
    SetJournalNoticeHook([this](const std::string& sentence) {
        QMetaObject::invokeMethod(this, [this, sentence] { Show(sentence); }, Qt::QueuedConnection);
    });
}

JournalNotices::~JournalNotices()
{
    // The hook is cleared so that the journal cannot call into a destroyed object.
    SetJournalNoticeHook({});
}

// The journal wrote the sentence to the general log already.
void JournalNotices::Show(const std::string& sentence)
{
    noteError_(sentence);
    notifier_.ShowNotice(sentence);
}

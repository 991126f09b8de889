/*
 * Installs a process-wide log-health hook for as long as this object lives and queues each
 * sentence onto this object's thread. There Show logs it, puts it in the status text when a window
 * exists, and passes it to the notifier.
 */
#include "app/log_notices.h"

#include "app/user_notifier.h"
#include "base/form_view.h"
#include "base/general_log.h"
#include "base/log_health.h"

#include <QMetaObject>

LogNotices::LogNotices(FormView& view, UserNotifier& notifier, QObject* parent)
    : QObject(parent)
    , view_(view)
    , notifier_(notifier)
{
    SetLogHealthHook([this](const std::string& sentence) {
        QMetaObject::invokeMethod(this, [this, sentence] { Show(sentence); }, Qt::QueuedConnection);
    });
}

LogNotices::~LogNotices()
{
    // The hook is cleared so that log writers cannot call into a destroyed object.
    SetLogHealthHook({});
}

void LogNotices::Show(const std::string& sentence)
{
    LogMsg("%s", sentence.c_str());
    // Headless, the status text would say it on standard error a second time.
    if (view_.HasWindow())
        view_.SetStatusText(QString::fromStdString(sentence));
    notifier_.ShowNotice(sentence);
}

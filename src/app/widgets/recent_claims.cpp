/*
 * Shows the newest journal rows in a tree list and today's claim counts in a label, and refreshes
 * both every two seconds from a timer. Refresh asks the path callback once and passes that path to
 * ShowRows and ShowToday, so both views read the same file on each tick. Each read is read-only,
 * and an empty path gives an empty list and zero counts. When a reader reports the file damaged,
 * the process's own journal, if there is one, is told to set it aside.
 */
#include "app/widgets/recent_claims.h"

#include "journal/claim_journal.h"
#include "journal/journal_reader.h"

#include <QDate>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int kPollMs = 2000;

QStringList Cells(const JournalRow& row)
{
    // The time column keeps the first 19 characters of the local time text, with each 'T' turned
    // into a space.
    QString time = QString::fromStdString(LocalTimeText(row.receivedMs)).replace('T', ' ').left(19);
    QString outcome = QString::fromStdString(row.outcome);
    // Statuses and reject codes are appended only when present: outcome "rejected", statuses "R"
    // and codes "70" show as "rejected R (70)".
    if (!row.statuses.empty())
        outcome += " " + QString::fromStdString(row.statuses);
    if (!row.rejectCodes.empty())
        outcome += " (" + QString::fromStdString(row.rejectCodes) + ")";
    // The order must match the header labels set in the constructor; a negative latency leaves the
    // "ms" cell blank.
    return {time,
            QString::fromStdString(row.source),
            QString::fromStdString(row.bin),
            QString::fromStdString(row.rx),
            outcome,
            QString::fromStdString(row.reply),
            row.latencyMs >= 0 ? QString::number(row.latencyMs) : QString()};
}

// The journal this process writes sets a damaged file aside.
void ReportDamage(const std::string& path, bool damaged)
{
    // Nothing is reported when there is no process journal or the read found no damage.
    ClaimJournal* journal = ProcessJournal();
    if (damaged && journal)
        journal->ReportDamage(path);
}

} // namespace

RecentClaims::RecentClaims(std::function<std::string()> journalPath, QWidget* parent)
    : QWidget(parent), journalPath_(std::move(journalPath))
{
    list_ = new QTreeWidget(this);
    list_->setObjectName("recentClaims");
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setHeaderLabels({"Time", "Source", "BIN", "Rx", "Outcome", "Reply", "ms"});
    list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    list_->header()->setStretchLastSection(false);
    // The list is at least eight text lines high.
    list_->setMinimumHeight(list_->fontMetrics().height() * 8);
    // today_ is parented here but not put in the layout; TodayLabel hands it out to be placed
    // elsewhere.
    today_ = new QLabel(this);
    today_->setObjectName("today");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel("Recent claims", this));
    layout->addWidget(list_);

    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &RecentClaims::Refresh);
    poll_.start();
    // Refreshing at once fills the list before the first timer tick.
    Refresh();
}

void RecentClaims::Refresh()
{
    // The callback runs on every refresh, so a new path takes effect at the next tick.
    std::string path = journalPath_();
    ShowRows(path);
    ShowToday(path);
}

void RecentClaims::ShowRows(const std::string& path)
{
    std::string error;
    bool damaged = false;
    std::vector<JournalRow> rows;
    // A failed read gives no rows (its error text is dropped), and an empty path skips reading.
    if (!path.empty())
        rows = ReadNewestRows(path, kShown, error, &damaged).value_or(std::vector<JournalRow>{});
    ReportDamage(path, damaged);
    // The list is rebuilt from scratch, so a row that is no longer among the newest kShown
    // disappears.
    list_->clear();
    for (const JournalRow& row : rows) {
        auto* item = new QTreeWidgetItem(list_, Cells(row));
        // Column 6 is "ms".
        item->setTextAlignment(6, Qt::AlignRight);
    }
}

void RecentClaims::ShowToday(const std::string& path)
{
    QDate day = QDate::currentDate();
    // Today spans from local midnight to the next local midnight, so a 23- or 25-hour day at a
    // clock change is still counted whole.
    int64_t from = day.startOfDay().toMSecsSinceEpoch();
    int64_t to = day.addDays(1).startOfDay().toMSecsSinceEpoch();
    std::string error;
    bool damaged = false;
    std::vector<JournalRow> rows;
    if (!path.empty())
        rows = ReadJournalRows(path, from, to, error, &damaged).value_or(std::vector<JournalRow>{});
    ReportDamage(path, damaged);
    DayCounts counts = CountClaims(rows);
    today_->setText(QString("Today: %1 claims, %2 paid, %3 rejected, %4 local replies")
                        .arg(counts.claims)
                        .arg(counts.paid)
                        .arg(counts.rejected)
                        .arg(counts.localReplies));
}

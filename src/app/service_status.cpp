/*
 * Builds the JSON status document of the running process, and turns such a document into
 * --status's text lines and exit status. ServiceStatus is told status texts and errors as they
 * happen. On each Document call it reads the controller, the settings, the process's relay figures
 * and the claim journal afresh, so the document describes the moment it is asked for. StatusLines
 * and StatusExitCode read nothing but the object passed to them. Several keys hold JSON null when
 * there is nothing to report, and StatusLines tests for that null.
 */
#include "app/service_status.h"

#include "app/dispatch_controller.h"
#include "app/line_priority.h"
#include "config/settings.h"
#include "journal/journal_reader.h"
#include "relay/relay_figures.h"

#include <QCoreApplication>
#include <QJsonValue>

namespace {

const char* KindName(SourceState::Kind kind)
{
    switch (kind) {
    case SourceState::Kind::Open:
        return "open";
    case SourceState::Kind::Waiting:
        return "waiting";
    case SourceState::Kind::Closed:
        // Closed leaves the switch for the return below, which also answers for any value the
        // switch does not name.
        break;
    }
    return "closed";
}

// A settings file spoilt while Corvane runs leaves the type unknown.
QString SourceType()
{
    try {
        if (IsDataSourceFile())
            return "file";
        if (IsDataSourceSerialPort())
            return "serial";
        if (IsDataSourceSocketPort())
            return "socket";
        // A source that is none of the three kinds is reported as "none".
        return "none";
    } catch (const SettingsError&) {
        return "unknown";
    }
}

QString MsTime(int64_t ms)
{
    // Milliseconds since the epoch, shown as local time with its offset through StatusTime.
    return StatusTime(QDateTime::fromMSecsSinceEpoch(ms));
}

QJsonValue OrNull(const QString& text)
{
    // Empty text becomes JSON null, so readers test isNull rather than comparing with "".
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

} // namespace

QString StatusTime(const QDateTime& time)
{
    // Converting the time to a fixed offset equal to its own makes the ISO text carry that offset,
    // as "+01:00" in the header's example.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

ServiceStatus::ServiceStatus(const DispatchController& controller, bool withWindow)
    : controller_(controller)
    , withWindow_(withWindow)
    , started_(QDateTime::currentDateTime())
{
}

void ServiceStatus::NoteStatusText(const QString& text)
{
    statusText_ = text;
    // A status text ranked as an error also becomes the last error, stamped with the time it was
    // noted.
    if (StatusLinePriority(text.toStdString()) == LinePriority::Error)
        NoteError(text.toStdString());
}

void ServiceStatus::NoteError(const std::string& text)
{
    lastError_ = QString::fromStdString(text);
    lastErrorTime_ = QDateTime::currentDateTime();
}

QJsonObject ServiceStatus::Document() const
{
    QJsonObject document{
        {"configuration", QString::fromStdString(GetConfigName())},
        {"pid", static_cast<qint64>(QCoreApplication::applicationPid())},
        {"started", StatusTime(started_)},
        {"mode", withWindow_ ? "window" : "headless"},
        {"dataSource", DataSource()},
        {"statusText", statusText_},
        {"relay", Relay()},
    };
    // Added after the initializer list because lastError may be null and the two helpers below
    // write several keys into the document themselves.
    document["lastError"] = LastError();
    AddSwitchUnreachable(document);
    AddJournal(document);
    return document;
}

QJsonObject ServiceStatus::DataSource() const
{
    const SourceState& source = controller_.Source();
    return {{"type", SourceType()},
            {"state", KindName(source.kind)},
            {"why", OrNull(QString::fromStdString(source.why))}};
}

QJsonObject ServiceStatus::Relay() const
{
    const RelayFigures& figures = ProcessRelayFigures();
    const bool running = controller_.HasRelayThread();
    // Without a relay thread the upstream is "none", whatever the figures still hold.
    const QString route = QString::fromStdString(running ? figures.Route() : "none");
    // tls comes from the route's text alone: a route ending in " TLS" gives true, any other false.
    QJsonObject relay{{"running", running}, {"upstream", route}, {"tls", route.endsWith(" TLS")}};
    // The inbound host and port are shown as the relay's listening address only for a socket data
    // source; with no relay, or a file or serial source, listening is null.
    relay["listening"] = running && SourceType() == "socket"
        ? QJsonValue(QString::fromStdString(GetInboundHostName()) + ":" + QString::number(GetInboundPort()))
        : QJsonValue();
    const UpstreamChange change = figures.LastChange();
    // A change time of zero means no switch change was recorded, which gives null.
    relay["lastChange"] = change.timeMs == 0 ? QJsonValue()
                                             : QJsonValue(QJsonObject{{"time", MsTime(change.timeMs)},
                                                                      {"upstream", QString::fromStdString(change.route)},
                                                                      {"why", QString::fromStdString(change.why)}});
    return relay;
}

// Claims answered locally because no switch host can be reached are not
// served, however open the data source is.
void ServiceStatus::AddSwitchUnreachable(QJsonObject& document) const
{
    const std::optional<SwitchUnreachable> unreachable = ProcessRelayFigures().Unreachable();
    // serving needs both an open source and no unreachable switch. An open source whose switch
    // hosts are out of reach gives false, and StatusExitCode turns that into exit status 1.
    document["serving"] = controller_.Source().kind == SourceState::Kind::Open && !unreachable;
    document["switchUnreachable"] = unreachable ? QJsonValue(QJsonObject{{"since", MsTime(unreachable->sinceMs)},
                                                                        {"why", QString::fromStdString(unreachable->why)}})
                                                : QJsonValue();
}

// The program's last error or the journal's, whichever came later: the
// journal's happen on its own thread and reach no status text.
QJsonValue ServiceStatus::LastError() const
{
    QString text = lastError_;
    QDateTime time = lastErrorTime_;
    if (const ClaimJournal* journal = ProcessJournal()) {
        const ClaimJournal::LastErrorText journalError = journal->LastError();
        const QDateTime journalTime = QDateTime::fromMSecsSinceEpoch(journalError.timeMs);
        // The journal's error wins when it has a time and either the program has none or the
        // journal's is strictly later; at equal times the program's own error stays.
        if (journalError.timeMs > 0 && (text.isEmpty() || journalTime > time)) {
            text = QString::fromStdString(journalError.text);
            time = journalTime;
        }
    }
    if (text.isEmpty())
        return QJsonValue();
    return QJsonObject{{"time", StatusTime(time)}, {"text", text}};
}

// Today's counts and the last claim, when a journal is kept.
void ServiceStatus::AddJournal(QJsonObject& document) const
{
    // Both keys are set to null first, so every early return leaves them present as null;
    // StatusLines prints a null today as having no claim journal.
    document["today"] = QJsonValue();
    document["lastClaim"] = QJsonValue();
    ClaimJournal* journal = ProcessJournal();
    if (!journal)
        return;
    // The range runs from local midnight to one millisecond past now, so a claim stamped this very
    // millisecond still falls inside it.
    const QDateTime dayStart(QDate::currentDate(), QTime(0, 0));
    const std::string path = journal->Path();
    std::string error;
    bool damaged = false;
    std::optional<JournalTally> tally = TallyWithHeldRows(*journal, dayStart.toMSecsSinceEpoch(),
                                                          QDateTime::currentMSecsSinceEpoch() + 1, error, &damaged);
    // Damage is reported whether or not a tally came back.
    if (damaged)
        journal->ReportDamage(path);
    if (!tally)
        return;
    // claims starts at 0 and is overwritten with the total after the loop: outcomes A 3 and B 1
    // give claims 4.
    QJsonObject today{{"claims", 0}};
    int claims = 0;
    for (const auto& [outcome, count] : tally->byOutcome) {
        today[QString::fromStdString(outcome)] = count;
        claims += count;
    }
    today["claims"] = claims;
    document["today"] = today;
    if (tally->lastClaim)
        document["lastClaim"] = QJsonObject{{"time", MsTime(tally->lastClaim->receivedMs)},
                                            {"source", QString::fromStdString(tally->lastClaim->source)},
                                            {"outcome", QString::fromStdString(tally->lastClaim->outcome)},
                                            {"reply", OrNull(QString::fromStdString(tally->lastClaim->reply))}};
}

int StatusExitCode(const QJsonObject& document)
{
    // Any document without a true serving, including one lacking the key, gives 1.
    return document["serving"].toBool() ? 0 : 1;
}

std::string StatusLines(const QJsonObject& document)
{
    const QJsonObject source = document["dataSource"].toObject();
    const QJsonObject relay = document["relay"].toObject();
    QString text;
    // The unnamed configuration is the one the journal files as "Default".
    const QString configuration = document["configuration"].toString();
    text += "Configuration:  " + (configuration.isEmpty() ? QString("Default") : configuration) + "\n";
    text += "Process:        " + QString::number(document["pid"].toInteger()) + ", started " +
            document["started"].toString() + ", " + document["mode"].toString() + "\n";
    QString state = source["state"].toString();
    // why follows the state only when it is not null, as in "waiting: " and the reason.
    if (!source["why"].isNull())
        state += ": " + source["why"].toString();
    text += "Data source:    " + source["type"].toString() + ", " + state + "\n";
    text += "Status text:    " + document["statusText"].toString() + "\n";
    if (relay["running"].toBool()) {
        text += "Relay:          ";
        // The listening part is printed only for a socket source, where Relay filled it in.
        if (!relay["listening"].isNull())
            text += "listening on " + relay["listening"].toString() + "; ";
        text += "switch " + relay["upstream"].toString() + "\n";
    } else {
        text += "Relay:          not running\n";
    }
    const QJsonObject change = relay["lastChange"].toObject();
    if (!change.isEmpty())
        text += "Switch changed: " + change["time"].toString() + " to " + change["upstream"].toString() + " (" +
                change["why"].toString() + ")\n";
    const QJsonObject unreachable = document["switchUnreachable"].toObject();
    if (!unreachable.isEmpty())
        text += "Not serving:    since " + unreachable["since"].toString() + ", " + unreachable["why"].toString() +
                "\n";
    const QJsonObject today = document["today"].toObject();
    // Null today means no tally. Otherwise the total comes first, then every other key in
    // QJsonObject's sorted key order: claims 4, A 3 and B 1 print "4 claims, 3 A, 1 B".
    if (document["today"].isNull()) {
        text += "Today:          no claim journal\n";
    } else {
        QString counts = QString::number(today["claims"].toInt()) + " claims";
        for (const QString& key : today.keys())
            if (key != "claims")
                counts += ", " + QString::number(today[key].toInt()) + " " + key;
        text += "Today:          " + counts + "\n";
    }
    const QJsonObject last = document["lastClaim"].toObject();
    if (!last.isEmpty())
        text += "Last claim:     " + last["time"].toString() + ", " + last["source"].toString() + ", " +
                last["outcome"].toString() + (last["reply"].isNull() ? "" : " " + last["reply"].toString()) + "\n";
    const QJsonObject error = document["lastError"].toObject();
    if (!error.isEmpty())
        text += "Last error:     " + error["time"].toString() + "  " + error["text"].toString() + "\n";
    return text.toStdString();
}

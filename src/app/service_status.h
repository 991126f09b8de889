#pragma once
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <string>

class DispatchController;

// What a running Corvane says of itself to `corvane --status` and to GET
// /status: one JSON object, its keys listed in the README.
class ServiceStatus {
public:
    ServiceStatus(const DispatchController& controller, bool withWindow);

    // Status texts and error boxes; the last error among them is kept.
    void NoteStatusText(const QString& text);
    void NoteError(const std::string& text);

    QJsonObject Document() const;

private:
    QJsonObject DataSource() const;
    QJsonObject Relay() const;
    void AddSwitchUnreachable(QJsonObject& document) const;
    QJsonValue LastError() const;
    void AddJournal(QJsonObject& document) const;

    const DispatchController& controller_;
    bool withWindow_;
    QDateTime started_;
    QString statusText_;
    QString lastError_;
    QDateTime lastErrorTime_;
};

// "2026-12-13T05:36:53+01:00": local time with its offset.
QString StatusTime(const QDateTime& time);

// --status's exit status for a document: 0 serving, 1 not serving.
int StatusExitCode(const QJsonObject& document);

// The document as --status prints it without --json, one item a line.
std::string StatusLines(const QJsonObject& document);

/*
 * Runs socat to make two linked ptys whose links sit in the pair's temporary folder, reading
 * socat's merged log until it reports the transfer loop. Unplug kills socat and removes the links;
 * PlugIn starts it again under the same names.
 */
#include "pty_pair.h"

#include <QFile>
#include <QFileInfo>

PtyPair::PtyPair()
{
    Start();
}

PtyPair::~PtyPair()
{
    socat_.terminate();
    socat_.waitForFinished(10000);
}

void PtyPair::Start()
{
    const QStringList args{"-d", "-d", "pty,raw,echo=0,link=" + dir_.filePath("a"),
                           "pty,raw,echo=0,link=" + dir_.filePath("b")};
    socat_.setProcessChannelMode(QProcess::MergedChannels);
    socat_.start("socat", args);
    ready_ = false;
    if (!socat_.waitForStarted(10000))
        return;
    // socat reports the transfer loop once both ptys exist.
    QByteArray log;
    // Stops at that log line or when no output came for ten seconds; readiness is then judged by
    // the links alone.
    while (!log.contains("starting data transfer loop") && socat_.waitForReadyRead(10000))
        log += socat_.readAll();
    ready_ = QFileInfo::exists(dir_.filePath("a")) && QFileInfo::exists(dir_.filePath("b"));
}

void PtyPair::Unplug()
{
    // kill sends SIGKILL, so socat cannot remove its links; the removals below do it.
    socat_.kill();
    socat_.waitForFinished(10000);
    // Killed, socat leaves its links behind, pointing at nothing.
    QFile::remove(dir_.filePath("a"));
    QFile::remove(dir_.filePath("b"));
    ready_ = false;
}

bool PtyPair::PlugIn()
{
    Start();
    return ready_;
}

std::string PtyPair::PathA() const
{
    return dir_.filePath("a").toStdString();
}

std::string PtyPair::PathB() const
{
    return dir_.filePath("b").toStdString();
}

/*
 * Runs haproxy as a one-thread TCP proxy from a free loopback port to the switch simulator. The
 * constructor finds the program, writes a configuration file into the folder, starts haproxy and
 * polls the port until a connection succeeds. On any failure, port_ stays 0 and missing_ holds the
 * reason. The destructor sends SIGTERM and falls back to SIGKILL.
 */
#include "haproxy_proxy.h"

#include "bench_programs.h"

#include <QFile>
#include <QStandardPaths>
#include <unistd.h>

namespace {

constexpr int startWaitMs = 10000;

QString Config(std::uint16_t listenPort, std::uint16_t switchPort)
{
    return QString("global\n"
                   "    nbthread 1\n"
                   "    maxconn 1000\n"
                   "defaults\n"
                   "    mode tcp\n"
                   "    timeout connect 5s\n"
                   "    timeout client 60s\n"
                   "    timeout server 60s\n"
                   "frontend pharmacies\n"
                   "    bind 127.0.0.1:%1\n"
                   "    default_backend switch\n"
                   "backend switch\n"
                   "    server sim 127.0.0.1:%2\n")
        .arg(listenPort)
        .arg(switchPort);
}

bool Accepts(std::uint16_t port)
{
    int fd = ConnectLoopback(port);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

}  // namespace

HaproxyProxy::HaproxyProxy(const QString& folder, std::uint16_t switchPort)
{
    // The sbin folders are searched first because they are often not on PATH; PATH is tried next.
    QString program = QStandardPaths::findExecutable("haproxy", {"/usr/sbin", "/usr/local/sbin", "/sbin"});
    if (program.isEmpty())
        program = QStandardPaths::findExecutable("haproxy");
    if (program.isEmpty()) {
        missing_ = "haproxy is not installed";
        return;
    }
    std::uint16_t port = FreeLoopbackPort();
    QFile config(folder + "/haproxy.cfg");
    // QFile::write returns -1 on error, so any negative result counts as a failed write.
    if (port == 0 || !config.open(QIODevice::WriteOnly) || config.write(Config(port, switchPort).toUtf8()) < 0) {
        missing_ = "no port or configuration file for haproxy";
        return;
    }
    config.close();
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // -db: stay in the foreground, so that terminating the process stops it.
    process_.start(program, {"-db", "-f", config.fileName()});
    // Set before the wait, because waitUntilListening connects to port_; it is reset to 0 if
    // haproxy never listens.
    port_ = port;
    if (!waitUntilListening()) {
        port_ = 0;
        const QString failure = ProcessFailure(process_);
        // A haproxy that is still running, or that ended with status 0, gets the listen-timeout
        // message instead.
        missing_ = process_.state() == QProcess::NotRunning && !failure.isEmpty()
            ? "haproxy did not start: " + failure
            : QString("haproxy did not listen within %1 s").arg(startWaitMs / 1000);
    }
}

HaproxyProxy::~HaproxyProxy()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    // If SIGTERM is not obeyed within 10 s, the process is killed and waited for once more.
    if (!process_.waitForFinished(startWaitMs))
        process_.kill();
    process_.waitForFinished(startWaitMs);
}

bool HaproxyProxy::waitUntilListening()
{
    if (!process_.waitForStarted(startWaitMs))
        return false;
    // At most 10000 / 20 = 500 tries, about 20 ms apart.
    for (int waited = 0; waited < startWaitMs; waited += 20) {
        if (Accepts(port_))
            return true;
        // Doubles as the pause between tries; true means haproxy gave up.
        if (process_.waitForFinished(20))
            return false;
    }
    return false;
}

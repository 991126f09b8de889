/*
 * Starts and watches the child programs the benchmarks run, and opens loopback sockets for them.
 * Child programs are found next to this executable, and every wait on them is bounded by
 * kProgramWaitMs. ProcessFailure turns a QProcess's end state into a reason, which ReportFailure
 * prints together with the child's own error output. SwitchSimulator learns its port from the
 * child's "listening on" line. RunPharmacy parses pharmacy-sim's summary line into a LoadResult.
 */
#include "bench_programs.h"

#include "relay/socket_util.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// On standard error: which step failed and why, then the failed program's
// own error output, so that a failed run shows the cause.
void ReportFailure(const QString& step, const QString& why, const QByteArray& errorOutput)
{
    // program_invocation_short_name is glibc's short name for this program, so each line names the
    // benchmark that failed.
    std::fprintf(stderr, "%s: %s failed: %s\n", program_invocation_short_name, qPrintable(step), qPrintable(why));
    if (errorOutput.isEmpty())
        std::fprintf(stderr, "  (it wrote nothing on standard error)\n");
    std::fwrite(errorOutput.constData(), 1, static_cast<size_t>(errorOutput.size()), stderr);
    if (!errorOutput.isEmpty() && !errorOutput.endsWith('\n'))
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

QString ProgramPath(const char* name)
{
    // /proc/self/exe links to this executable, and section drops its file name:
    // /x/build/bin/bench_relay with name pharmacy-sim gives /x/build/bin/pharmacy-sim.
    return QFileInfo("/proc/self/exe").symLinkTarget().section('/', 0, -2) + "/" + name;
}

std::uint16_t FreeLoopbackPort()
{
    // A seed that differs per process, so that two runs side by side rarely
    // meet; below 32768, where the system does not pick the local ports of
    // outgoing connections, so none of them takes the port before it is used.
    int port = FindFreeListenPort("127.0.0.1", 20000 + static_cast<int>(getpid() % 12000), nullptr);
    // A process with pid 12345 starts its search at 20000 + 345 = 20345; a result of 0 or less is
    // returned as 0, meaning no port.
    return port > 0 ? static_cast<std::uint16_t>(port) : 0;
}

int ConnectLoopback(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    // close may overwrite errno, so the connect error is saved and restored for the caller.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

QString ProcessFailure(const QProcess& process)
{
    if (process.error() == QProcess::FailedToStart)
        return "did not start: " + process.errorString();
    // Checked before exitStatus and exitCode, which mean nothing while the process still runs.
    if (process.state() != QProcess::NotRunning)
        return QString("had not ended after %1 s").arg(kProgramWaitMs / 1000);
    if (process.exitStatus() == QProcess::CrashExit)
        return "ended by a signal";
    if (process.exitCode() != 0)
        return QString("exit status %1").arg(process.exitCode());
    return {};
}

SwitchSimulator::SwitchSimulator(const QStringList& options)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the simulator choose its own port, which it then prints.
    process_.start(ProgramPath("tuq-switch-sim"), QStringList{"--port", "0"} + options);
    static const QRegularExpression line("listening on [^:\\s]+:(\\d+)\\n");
    QString output;
    // Output accumulates because the line can arrive split across reads; the loop ends when
    // nothing arrives within kProgramWaitMs or the process ends.
    while (process_.waitForReadyRead(kProgramWaitMs)) {
        output += QString::fromUtf8(process_.readAllStandardOutput());
        QRegularExpressionMatch match = line.match(output);
        if (match.hasMatch()) {
            port_ = static_cast<std::uint16_t>(match.captured(1).toUInt());
            return;
        }
    }
    if (process_.state() != QProcess::NotRunning)
        failure_ = QString("no \"listening on\" line within %1 s").arg(kProgramWaitMs / 1000);
    else
        failure_ = ProcessFailure(process_);
    // A simulator that exited with status 0 before printing its line leaves ProcessFailure empty.
    if (failure_.isEmpty())
        failure_ = "it ended before it listened";
}

SwitchSimulator::~SwitchSimulator()
{
    process_.terminate();
    process_.waitForFinished(kProgramWaitMs);
}

std::optional<LoadResult> RunPharmacyLoad(std::uint16_t port, int clients, int claimsPerClient,
                                          const QStringList& options)
{
    return RunPharmacy(QStringList{"--port", QString::number(port), "--framing", "tuq", "--expect-paid",
                                   "--connections", QString::number(clients), "--claims",
                                   QString::number(claimsPerClient)}
                       + options);
}

std::optional<LoadResult> RunPharmacy(const QStringList& arguments)
{
    QProcess pharmacy;
    pharmacy.start(ProgramPath("pharmacy-sim"), arguments);
    // The return value is not needed: a child still running after the wait is reported by
    // ProcessFailure as not ended.
    pharmacy.waitForFinished(kProgramWaitMs);
    const QByteArray errors = pharmacy.readAllStandardError();

    static const QRegularExpression summary("rate=([0-9.]+)/s p50=([0-9.]+)ms p99=([0-9.]+)ms");
    QRegularExpressionMatch match;
    QString failure = ProcessFailure(pharmacy);
    if (failure.isEmpty()) {
        match = summary.match(QString::fromUtf8(pharmacy.readAllStandardOutput()));
        if (!match.hasMatch())
            failure = "no summary line in its output";
    }
    if (!failure.isEmpty()) {
        ReportFailure("pharmacy-sim " + arguments.join(' '), failure, errors);
        return std::nullopt;
    }
    // On success the child's error output is passed on as well, so its warnings are not lost.
    std::fwrite(errors.constData(), 1, static_cast<size_t>(errors.size()), stderr);
    // "rate=1234.5/s p50=0.81ms p99=2.10ms" gives {1234.5, 0.81, 2.10}.
    return LoadResult{match.captured(1).toDouble(), match.captured(2).toDouble(), match.captured(3).toDouble()};
}

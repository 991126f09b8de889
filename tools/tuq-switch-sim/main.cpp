// tuq-switch-sim: a claims switch for tests and demonstrations (--help).
#include "modem_simulator.h"
#include "switch_options.h"
#include "switch_server.h"
#include "tls_server_context.h"

#include <QCoreApplication>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <unistd.h>

namespace {

// Self-pipe: the signal handler writes to stopPipe[1], and the server or modem loop polls
// stopPipe[0] to learn that it should stop.
int stopPipe[2] = {-1, -1};

void RequestStop(int)
{
    char byte = 1;
    // Only a one-byte write, which is allowed inside a signal handler; its result is ignored.
    [[maybe_unused]] ssize_t n = ::write(stopPipe[1], &byte, 1);
}

void InstallSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A client that goes away mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tuq-switch-sim");
    QCoreApplication::setApplicationVersion(CORVANE_VERSION);
    const SwitchOptions options = ParseSwitchOptions(app);

    std::string error;
    SslCtxPtr tls;
    // The TLS context is built before anything listens, so a bad certificate ends the program with
    // status 1 before a port is opened.
    if (options.tls.enabled && !(tls = NewTlsServerContext(options.tls, error))) {
        std::fprintf(stderr, "tuq-switch-sim: %s\n", error.c_str());
        return 1;
    }
    if (::pipe2(stopPipe, O_CLOEXEC) != 0) {
        std::perror("tuq-switch-sim: pipe");
        return 1;
    }
    InstallSignalHandlers();

    // A modem device selects modem mode, whose run result becomes the exit status; nothing listens
    // then.
    if (!options.modem.device.empty())
        return ModemSimulator(options.modem, options.rejectCodes, stopPipe[0]).run();

    SwitchServer server(options, tls.get());
    if (!server.listen(error)) {
        std::fprintf(stderr, "tuq-switch-sim: %s\n", error.c_str());
        return 1;
    }
    // An IPv6 address in brackets, so that its port stands apart.
    const bool ipv6 = options.host.find(':') != std::string::npos;
    // Printed after listen, so with port 0 the port the system picked is shown; the flush lets a
    // reader on a pipe see the line at once.
    std::printf(ipv6 ? "listening on [%s]:%u\n" : "listening on %s:%u\n", options.host.c_str(),
                static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    server.run(stopPipe[0]);
    return 0;
}

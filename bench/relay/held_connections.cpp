/*
 * Opens many idle client connections to the relay and checks that it still answers on the first,
 * middle and last of them. It then measures CPU time over an idle period and resident memory for
 * this process, where the relay's thread also runs. Each claim is sent with a Tuq Header carrying
 * a sequence field. The reply must echo that sequence, declare a length between 1 and
 * kMaxFrameData, and contain the claim's prescription field.
 */
#include "held_connections.h"

#include "bench_programs.h"
#include "relay/frames.h"
#include "sample_claim.h"

#include "base/format_text.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int replyTimeoutSeconds = 10;

// Empty when all size bytes came, else why not.
std::string ReceiveExact(int fd, char* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        // recv may return fewer bytes than asked for, so the loop continues from done until all
        // size bytes have come.
        ssize_t got = ::recv(fd, buffer + done, size - done, 0);
        if (got == 0)
            return "the relay closed the connection";
        // EAGAIN here means the SO_RCVTIMEO set in ClaimRoundTrip has expired.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return FormatText("no reply within %d s", replyTimeoutSeconds);
        if (got < 0)
            return std::string("cannot receive: ") + std::strerror(errno);
        done += static_cast<size_t>(got);
    }
    return {};
}

// Sends one claim in the Tuq Header framing and waits for its reply; the
// milliseconds it took, or a negative number and why when no right reply came.
double ClaimRoundTrip(int fd, int number, std::string& why)
{
    // With this timeout a silent connection fails recv after 10 s instead of blocking the
    // benchmark forever.
    timeval timeout{replyTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Number 7 gives "held00000007"; the reply's header must repeat it from byte 4.
    std::string sequence = FormatText("held%08d", number);
    std::string claim = BuildSampleClaim(static_cast<unsigned>(number));
    std::string frame = BuildLengthHeader16(sequence, static_cast<int>(claim.size())) + claim;
    auto start = std::chrono::steady_clock::now();
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that would end this
    // process; a short send also counts as a failure.
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
        why = std::string("cannot send: ") + std::strerror(errno);
        return -1;
    }
    char header[kTuqHeaderSize];
    why = ReceiveExact(fd, header, sizeof header);
    if (!why.empty())
        return -1;
    if (sequence.compare(0, kTuqSequenceSize, header + 4, kTuqSequenceSize) != 0) {
        why = "the reply has another sequence field";
        return -1;
    }
    long long length = DeclaredDataLength16(header);
    // The length is checked before the buffer is allocated, so a bad header cannot cause a huge
    // allocation.
    if (length <= 0 || length > kMaxFrameData) {
        why = FormatText("the reply declares %lld data bytes", length);
        return -1;
    }
    std::string data(static_cast<size_t>(length), '\0');
    why = ReceiveExact(fd, data.data(), data.size());
    if (!why.empty())
        return -1;
    // The prescription field is built from the same number as the claim, so a reply to another
    // claim is rejected.
    if (data.find(PrescriptionField(static_cast<unsigned>(number))) == std::string::npos) {
        why = "the reply is not the claim's";
        return -1;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double ProcessCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ResidentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    // 0 when the file cannot be read or has no VmRSS line.
    return 0;
}

}  // namespace

bool MeasureHeldConnections(std::uint16_t relayPort, int count, int idleSeconds)
{
    std::vector<int> sockets;
    for (int i = 0; i < count; ++i) {
        int fd = ConnectLoopback(relayPort);
        if (fd < 0) {
            std::fprintf(stderr, "bench_relay: held connections: connection %d of %d failed: %s\n", i + 1, count,
                         std::strerror(errno));
            // Stops at the first failure, for example at the open-file limit; held then counts
            // only the connections that opened.
            break;
        }
        sockets.push_back(fd);
    }
    int held = static_cast<int>(sockets.size());
    int asked = 0;
    int answered = 0;
    double slowestMs = 0;
    if (held > 0) {
        // With held equal to 1, all three indices are 0, so the one connection is asked three
        // times.
        for (int index : {0, held / 2, held - 1}) {
            ++asked;
            std::string why;
            double ms = ClaimRoundTrip(sockets[static_cast<size_t>(index)], index + 1, why);
            if (ms >= 0) {
                ++answered;
                slowestMs = std::max(slowestMs, ms);
            } else {
                std::fprintf(stderr, "bench_relay: held connections: claim on connection %d: %s\n", index + 1,
                             why.c_str());
            }
        }
    }
    double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    // CPU used as a share of the idle wall time: 0.05 s over 10 s prints 0.50%.
    double used = ProcessCpuSeconds() - before;
    std::printf("relay held connections=%d of %d answered=%d/%d slowest_answer=%.2fms rss=%.1fMB "
                "idle_cpu=%.2f%% (%d s)\n",
                held, count, answered, asked, slowestMs, ResidentMegabytes(), 100.0 * used / idleSeconds,
                idleSeconds);
    for (int fd : sockets)
        ::close(fd);
    // Succeeds only when every connection opened and every claim asked was answered.
    return held == count && answered == asked;
}

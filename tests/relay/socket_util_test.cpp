/*
 * Tests the socket helpers one behavior at a time: dotted-quad checks, name resolution, opening,
 * listening and closing, the free-port search, receive results, error text, connection labels,
 * SocketSet and the WinSelect wait. Helpers that log take a printf-style callback. Here that
 * callback is Capture or CaptureLosingErrno, which format each line into the shared logged vector;
 * a test clears the vector before the calls it checks and searches it with Logged. The WinSelect
 * tests construct an unstarted TMxSockThread, because the wait also watches that thread's stop
 * request.
 */
#include "relay/mx_thread.h"
#include "relay/socket_util.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Shared by all tests; each test that checks the log clears it first.
std::vector<std::string> logged;

void Record(const char* format, va_list args)
{
    char line[1024];
    // Lines longer than 1023 characters are cut short by vsnprintf rather than overflowing.
    vsnprintf(line, sizeof line, format, args);
    logged.emplace_back(line);
}

// Has the log callback's shape and returns 0 as a working log would.
int Capture(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Record(format, args);
    va_end(args);
    return 0;
}

// Like a log whose file cannot be opened: errno changes under the caller.
int CaptureLosingErrno(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Record(format, args);
    va_end(args);
    // errno is changed after formatting, so the caller sees a different value when the call
    // returns.
    errno = ENOENT;
    return -1;
}

// Matches a substring anywhere in any captured line.
bool Logged(const std::string& text)
{
    for (const std::string& line : logged)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// A connected pair of loopback stream sockets.
struct SocketPair {
    SocketPair()
    {
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        a = fds[0];
        b = fds[1];
    }
    // Closes both ends when the pair leaves scope.
    ~SocketPair()
    {
        close(a);
        close(b);
    }
    int a, b;
};

} // namespace

TEST(Socket, DottedQuadRecognition)
{
    // Rejected in turn: three parts, five parts, an octet over 255, a letter, a four-digit part,
    // an empty string, an empty part, and a name.
    for (const char* bad : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.a", "1234.1.1.1", "", "1..2.3", "localhost"})
        EXPECT_FALSE(IsDottedQuad(bad)) << bad;
    EXPECT_FALSE(IsDottedQuad(nullptr));
    for (const char* good : {"127.0.0.1", "0.0.0.0", "255.255.255.255"})
        EXPECT_TRUE(IsDottedQuad(good)) << good;
}

TEST(Socket, OpenRefusesBadArguments)
{
    logged.clear();
    int sock = -1;
    // Port 65536 is one above the valid range.
    EXPECT_EQ(mxOpenSocket("127.0.0.1", 65536, nullptr, &sock, Capture, false, false), kOpenBadPort);
    EXPECT_TRUE(Logged("mxOpenSocket() Error: Invalid port(65536); valid values(0 to 65535)"));
    EXPECT_EQ(mxOpenSocket(nullptr, 80, nullptr, &sock, Capture, false, false), kOpenNoHost);
    EXPECT_TRUE(Logged("mxOpenSocket() Error: Host name/IP was not specified."));

    std::string longName(512, 'a');
    // A 512-character name is refused before any lookup, and the output socket stays -1.
    EXPECT_EQ(mxOpenSocket(longName.c_str(), 80, nullptr, &sock, Capture, true, true), kOpenUnresolved);
    EXPECT_TRUE(Logged("512 characters refused; at most 511"));
    EXPECT_EQ(sock, -1);
}

TEST(Socket, ListenResolvesNamesAndFindsTheNextFreePort)
{
    logged.clear();
    int first = -1;
    SocketAddress address;
    // Port 0 lets the system choose the port; localhost resolves to 127.0.0.1.
    ASSERT_EQ(mxOpenListenSock("localhost", 0, &address, &first, Capture), 0);
    EXPECT_TRUE(Logged("mxOpenListenSock() Successful: Host(localhost) Port(0) listenSocket("));
    EXPECT_EQ(address.HostText(), "127.0.0.1");

    SocketAddress bound;
    bound.length = sizeof bound.storage;
    // getsockname reads the port the system actually gave.
    getsockname(first, bound.Get(), &bound.length);
    int taken = bound.Port();
    // The search starts at the taken port, so any port it finds lies above it.
    int found = FindFreeListenPort("127.0.0.1", taken, nullptr);
    EXPECT_GT(found, taken);
    EXPECT_EQ(mxCloseSocket(first, Capture), 0);
    EXPECT_TRUE(Logged("mxCloseSocket() Socket(" + std::to_string(first) + ") closed"));
}

// Addresses of either family; a name takes its IPv4 address while it has
// one, as it always did. An IPv4-mapped address is told as plain IPv4.
TEST(Socket, HostsResolveToAnAddressOfTheirFamily)
{
    const struct {
        const char* host;
        int family;
        const char* endpoint;
        bool anyIPv6;
    } cases[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1:5101", false},
        {"localhost", AF_INET, "127.0.0.1:5101", false},
        {"0.0.0.0", AF_INET, "0.0.0.0:5101", false},
        {"::1", AF_INET6, "[::1]:5101", false},
        {"::", AF_INET6, "[::]:5101", true},
        {"2001:db8::7", AF_INET6, "[2001:db8::7]:5101", false},
        {"::ffff:192.0.2.7", AF_INET6, "192.0.2.7:5101", false},
    };
    for (const auto& c : cases) {
        SocketAddress address;
        // Each case resolves, then is checked for its family, its printed endpoint, and whether it
        // is the IPv6 any-address.
        ASSERT_EQ(ResolveSocketAddress(c.host, 5101, &address), 0) << c.host;
        EXPECT_EQ(address.Family(), c.family) << c.host;
        EXPECT_EQ(address.EndpointText(), c.endpoint) << c.host;
        EXPECT_EQ(address.IsAnyIPv6(), c.anyIPv6) << c.host;
    }
    SocketAddress none;
    EXPECT_NE(ResolveSocketAddress("no-such-host.invalid", 5101, &none), 0);
}

TEST(Socket, FindFreePortPassesATakenPortWhateverTheLogDoesToErrno)
{
    int first = -1;
    SocketAddress address;
    ASSERT_EQ(mxOpenListenSock("127.0.0.1", 0, &address, &first, nullptr), 0);
    address.length = sizeof address.storage;
    getsockname(first, address.Get(), &address.length);
    int taken = address.Port();
    logged.clear();
    // The log callback sets errno to ENOENT, yet the search still treats the bind failure as a
    // port in use and moves past it, as the logged EADDRINUSE shows.
    EXPECT_GT(FindFreeListenPort("127.0.0.1", taken, CaptureLosingErrno), taken);
    EXPECT_TRUE(Logged("mxErrorMessage(" + std::to_string(EADDRINUSE) + ")"));
    mxCloseSocket(first, nullptr);
}

TEST(Socket, FindFreePortGivesUpAtTheTop)
{
    int sock = -1;
    // Port 65535 may already be taken by something else; either way nothing lies above it, so the
    // search returns -1.
    bool holding = mxOpenListenSock("127.0.0.1", 65535, nullptr, &sock, nullptr) == 0;
    EXPECT_EQ(FindFreeListenPort("127.0.0.1", 65535, nullptr), -1);
    if (holding)
        mxCloseSocket(sock, nullptr);
    // A name that does not resolve also gives -1.
    EXPECT_EQ(FindFreeListenPort("no-such-host.invalid", 5101, nullptr), -1);
}

TEST(Socket, FindFreePortStopsAtTheFirstFailureOtherThanAPortInUse)
{
    // 192.0.2.10 is no address of this machine: every bind would fail alike.
    logged.clear();
    EXPECT_EQ(FindFreeListenPort("192.0.2.10", 5101, Capture), -1);
    // Exactly one bind failure is logged, which shows that the search stopped at the first failure
    // instead of trying the next port.
    size_t binds = std::count_if(logged.begin(), logged.end(), [](const std::string& line) {
        return line.find("mxOpenSocket(): Error " + std::to_string(EADDRNOTAVAIL) + " on bind()") != std::string::npos;
    });
    EXPECT_EQ(binds, 1u);
}

TEST(Socket, RecvReportsWouldBlockAndClose)
{
    SocketPair pair;
    // Non-blocking, so a receive on the empty socket returns -1 with EWOULDBLOCK instead of
    // waiting.
    ASSERT_TRUE(SetNonBlocking(pair.a));
    char buffer[8];
    int error = 0;
    logged.clear();
    EXPECT_EQ(mxRecv(pair.a, buffer, sizeof buffer, &error, Capture), -1);
    EXPECT_EQ(error, EWOULDBLOCK);
    EXPECT_TRUE(Logged("EWOULDBLOCK error("));

    int sendError = 0;
    EXPECT_EQ(mxSend(pair.b, "abc", 3, &sendError), 3);
    EXPECT_EQ(mxRecv(pair.a, buffer, sizeof buffer, &error, Capture), 3);
    EXPECT_EQ(error, 0);
    // Shutting down the writer makes the next receive return 0, an orderly close.
    shutdown(pair.b, SHUT_WR);
    EXPECT_EQ(mxRecv(pair.a, buffer, sizeof buffer, &error, Capture), 0);
}

TEST(Socket, ErrorMessagesAreOneLine)
{
    logged.clear();
    mxErrorMessage(ENOENT, Capture);
    // A code with no known text gets its own one-line message.
    mxErrorMessage(987654, Capture);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], "mxErrorMessage(2) => 'No such file or directory'");
    EXPECT_EQ(logged[1], "mxErrorMessage(): Undefined error code: 987654");
}

TEST(Socket, ConnectionLabelLayout)
{
    // Twenty-two digits, the last four being the number zero-padded; 42 gives 0042.
    std::string label = ConnectionLabel(42);
    ASSERT_EQ(label.size(), 22u);
    EXPECT_EQ(label.substr(18), "0042");
    for (char c : label)
        EXPECT_TRUE(c >= '0' && c <= '9') << label;
}

TEST(Socket, SetKeepsOrderAndCapacity)
{
    SocketSet set;
    // Fills the set to capacity with 10000, 10001 and so on.
    for (int s = 0; s < SocketSet::kCapacity; ++s)
        ASSERT_TRUE(set.Add(s + 10000));
    // A full set refuses a new socket.
    EXPECT_FALSE(set.Add(1));
    // Adding a socket already present reports success without taking a slot.
    EXPECT_TRUE(set.Add(10000));  // already present
    // Removing 10001 moves 10002 to index 1, so the remaining order is kept.
    set.Remove(10001);
    EXPECT_EQ(set.Count(), SocketSet::kCapacity - 1);
    EXPECT_EQ(set.Sockets()[1], 10002);
}

TEST(Socket, WaitReportsOnlyReadySocketsOfAnyNumber)
{
    // Raises the descriptor limit above the set's capacity so that descriptor 3000 can exist.
    RaiseDescriptorLimit(SocketSet::kCapacity + 64, nullptr);
    SocketPair quiet, busy;
    // Descriptor numbers far above select()'s limit.
    int high = dup2(busy.a, 3000);
    ASSERT_EQ(high, 3000);
    TMxSockThread relay;  // not started: only its stop request matters here
    int error = 0;
    // Only the busy pair has data waiting.
    mxSend(busy.b, "x", 1, &error);

    SocketSet readSet;
    readSet.Add(quiet.a);
    readSet.Add(high);
    // Data is already waiting, so the call returns at once and reports a single ready socket.
    EXPECT_EQ(WinSelect(&readSet, nullptr, nullptr, 0), 1);
    // The set is trimmed to the sockets that are ready.
    ASSERT_EQ(readSet.Count(), 1);
    EXPECT_EQ(readSet.Sockets()[0], high);
    // The duplicated descriptor is closed here; the pairs close their own.
    close(high);
}

TEST(Socket, WaitTimesOutWithSetsEmptied)
{
    SocketPair quiet;
    TMxSockThread relay;
    SocketSet readSet;
    readSet.Add(quiet.a);
    // The timeout passes with nothing ready, so the call returns 0 and empties the set.
    EXPECT_EQ(WinSelect(&readSet, nullptr, nullptr, 1), 0);
    EXPECT_EQ(readSet.Count(), 0);
}

TEST(Socket, WaitWithoutLimitEndsOnStopRequest)
{
    SocketPair quiet;
    TMxSockThread relay;
    SocketSet readSet;
    readSet.Add(quiet.a);
    // The unlimited wait runs on another thread so the test can send the stop request.
    auto waiting = std::async(std::launch::async, [&] { return WinSelect(&readSet, nullptr, nullptr, 0); });
    relay.Terminate();
    // A 20-second bound turns a hang into a failure instead of a stuck test.
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_EQ(readSet.Count(), 0);
}

#pragma once
#include "base/general_log.h"

#include <chrono>
#include <ctime>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

// The relay's thin layer over POSIX stream sockets. Every operation takes an
// optional printf-style writer for its log lines; null writes nothing.

constexpr int kMaxHostNameLength = 511;

// A socket address of either family, as resolved or as accepted.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int Family() const { return storage.ss_family; }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* Get() { return reinterpret_cast<sockaddr*>(&storage); }
    // In host byte order.
    int Port() const;
    // An IPv4 address in its IPv4-mapped IPv6 form (::ffff:a.b.c.d), so that
    // one comparison serves both families.
    in6_addr Mapped() const;
    // True for an IPv4 address, an IPv4-mapped one too.
    bool IsIPv4() const;
    // True for ::, where a listener takes the clients of both families.
    bool IsAnyIPv6() const;
    // The address as text; an IPv4-mapped one (an IPv4 client of a dual-stack
    // listener) as plain IPv4.
    std::string HostText() const;
    // HostText with the port: "127.0.0.1:5101", "[::1]:5101".
    std::string EndpointText() const;
};

// address as ::ffff:a.b.c.d.
in6_addr MappedIPv4(in_addr address);

// The relay's socket set: at most 5000 client connections plus the
// listening and the upstream socket, distinct descriptors of any number, in
// the order they were added. Membership is a table indexed by the
// descriptor, so a test costs the same with 5000 sockets as with one.
class SocketSet {
public:
    static constexpr int kClientCapacity = 5000;
    static constexpr int kCapacity = kClientCapacity + 2;

    // False when the set is full; a socket already present is not added twice.
    bool Add(int socket);
    // Removes the socket, moving the later entries down.
    void Remove(int socket);
    bool Contains(int socket) const;
    void Clear();
    int Count() const;
    bool Full() const;
    const std::vector<int>& Sockets() const { return sockets_; }

private:
    std::vector<int> sockets_;
    std::vector<bool> member_;  // indexed by descriptor
};

// A deadline of 0 never comes.
bool DeadlineReached(time_t deadline);

// Closes the socket. Returns 0, or -1 with the failure logged.
int mxCloseSocket(int socket, LogWriter log);

// Result codes of mxOpenSocket.
enum : int {
    kOpenNoHost = -1,
    kOpenBadPort = -2,
    kOpenNoLocalName = -4,
    kOpenUnresolved = -5,
    kOpenSocketFailed = -6,
    kOpenBindFailed = -7,
    kOpenListenFailed = -8,
    kOpenNonBlockingFailed = -9,
};

// Opens a TCP socket; a listening socket is bound to the address of host
// (the local host name when host is null or empty) with the system's largest
// backlog (SOMAXCONN). An IPv6 listening socket on :: takes IPv4 clients
// too.
// After kOpenBindFailed errno holds bind()'s error; after the other failures
// of the socket itself (socket, bind, listen, non-blocking mode) the call's.
int mxOpenSocket(const char* host, int port, SocketAddress* address, int* socketOut,
                 LogWriter log, bool listening, bool nonBlocking);

// A non-blocking listening socket.
int mxOpenListenSock(const char* host, int port, SocketAddress* address, int* socketOut,
                     LogWriter log);

// The first port at or above seedPort that can be listened on, or -1: past
// 65535, or at the first failure other than a port in use.
int FindFreeListenPort(const char* host, int seedPort, LogWriter log);

// recv() with the relay's conventions: the byte count (0: the peer closed)
// with error 0, or -1 with errno in error. Interrupted calls are repeated.
int mxRecv(int socket, char* buffer, int size, int* error, LogWriter log);

// send() of the whole buffer in one call, never raising SIGPIPE. Returns
// the bytes accepted or -1 with errno in error.
int mxSend(int socket, const char* data, int size, int* error);

// Wakes a WinSelect that is waiting, so that a stop request takes effect at
// once instead of at the end of the current one-second slice.
void WakeWinSelect();

// Waits until a socket of the given sets is ready, in one-second slices that
// honour the relay's terminate request. A timeout of 0 means no limit.
// With endOnWake a WakeWinSelect ends the wait too: the server loop then
// looks at the requests it has. Returns the number of ready entries (the
// sets then hold only the ready sockets), 0 on timeout, wake-up or terminate
// request (the sets emptied), -1 on failure.
int WinSelect(SocketSet* readSet, SocketSet* writeSet, SocketSet* errorSet, std::chrono::milliseconds timeout,
              bool endOnWake = false);
int WinSelect(SocketSet* readSet, SocketSet* writeSet, SocketSet* errorSet, int timeoutSeconds,
              bool endOnWake = false);

// Logs the system's text for an errno code; a null writer logs to the
// network log.
void mxErrorMessage(int code, LogWriter log);

bool IsDottedQuad(const char* text);

// Local time down to the ten-thousandth of a second as the network log
// stamps it, in digits only ("202612092138271230"), then number ("%.4d").
std::string ConnectionLabel(int number);

// Switches a descriptor to non-blocking mode; false on failure (errno set).
bool SetNonBlocking(int socket);

// Turns Nagle's algorithm off: a claim or reply goes out when it is
// written instead of waiting for the peer to acknowledge the one before.
void SetNoDelay(int socket);

// Where OpenTcpSocket stopped; error in its result tells why.
enum class TcpOpenStep {
    Opened,
    Unresolved,         // error: the resolver's code, for LogResolveError
    SocketFailed,       // error: socket()'s errno
    NonBlockingFailed,  // error: errno; the socket stays open
};

struct TcpOpenResult {
    TcpOpenStep step = TcpOpenStep::Opened;
    int error = 0;
};

// The relay's one way to a TCP socket, for the listener and the upstream
// client alike: host resolved with port into address (ResolveSocketAddress);
// then a stream socket of its family, closed on exec and non-blocking when
// asked, in socketOut (-1 when none was made).
// Logs nothing, so that each caller keeps its own lines. After
// NonBlockingFailed the socket is open for those lines; the caller closes it.
TcpOpenResult OpenTcpSocket(const char* host, int port, bool nonBlocking, SocketAddress* address,
                            int* socketOut);
// host (an IPv4 or IPv6 address, or a name) with port as a socket address: 0,
// or a non-zero resolver code. A name takes its first IPv4 address, and its
// first IPv6 address only when it has no IPv4 one.
int ResolveSocketAddress(const char* host, int port, SocketAddress* address);
// Logs the resolver's text for an Unresolved code the way mxErrorMessage does.
void LogResolveError(int code, LogWriter log);

// Raises the open-descriptor limit so that wanted descriptors fit; logs
// through log when the system refuses.
void RaiseDescriptorLimit(int wanted, LogWriter log);

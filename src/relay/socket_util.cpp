/*
 * Wraps POSIX sockets for the relay: a bounded socket set, name resolution that prefers IPv4,
 * opening of listening or connecting TCP sockets with mxOpenSocket's numbered failure codes,
 * receive and send that retry on EINTR, and WinSelect, a select()-like wait built on poll().
 * WinSelect takes the sets the caller filled and polls in slices of at most a second, so it can
 * stamp the loop watchdog and notice a stop request. On return each set holds only its ready
 * sockets. WakeWinSelect may be called from another thread; it writes to an eventfd that every
 * wait also polls, and that ends a wait started with endOnWake.
 */
#include "relay/socket_util.h"

#include "relay/mx_thread.h"
#include "base/net_log.h"

#include "base/format_text.h"
#include "base/log_time.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// ---------------------------------------------------------------- SocketSet

bool SocketSet::Add(int socket)
{
    // Adding a member again succeeds and changes nothing. A negative socket, or a set already at
    // kCapacity, is refused. member_ is a flag per descriptor that grows on demand, and sockets_
    // keeps insertion order for the poll list.
    if (Contains(socket))
        return true;
    if (Full() || socket < 0)
        return false;
    if (static_cast<size_t>(socket) >= member_.size())
        member_.resize(static_cast<size_t>(socket) + 1);
    member_[static_cast<size_t>(socket)] = true;
    sockets_.push_back(socket);
    return true;
}

void SocketSet::Remove(int socket)
{
    if (!Contains(socket))
        return;
    member_[static_cast<size_t>(socket)] = false;
    // Contains has already shown the socket is a member, so find always hits and erase never gets
    // end(). The search is linear in the set's size.
    sockets_.erase(std::find(sockets_.begin(), sockets_.end(), socket));
}

bool SocketSet::Contains(int socket) const
{
    return socket >= 0 && static_cast<size_t>(socket) < member_.size() && member_[static_cast<size_t>(socket)];
}

void SocketSet::Clear()
{
    // Only the members' flags are reset, so member_ keeps its grown size and Clear costs the
    // member count, not the highest descriptor.
    for (int socket : sockets_)
        member_[static_cast<size_t>(socket)] = false;
    sockets_.clear();
}

int SocketSet::Count() const
{
    return static_cast<int>(sockets_.size());
}

bool SocketSet::Full() const
{
    return Count() >= kCapacity;
}

// ---------------------------------------------------------------- helpers

bool DeadlineReached(time_t deadline)
{
    // A deadline of 0 means none and is never reached. Any other deadline is reached once time()
    // equals it: deadline 100 is reached at 100.
    return deadline != 0 && time(nullptr) >= deadline;
}

bool SetNonBlocking(int socket)
{
    int flags = fcntl(socket, F_GETFL, 0);
    // The flags are read first so that O_NONBLOCK is added to them rather than replacing them. A
    // failure of either fcntl returns false with errno set.
    return flags != -1 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) != -1;
}

void SetNoDelay(int socket)
{
    int on = 1;
    // Turns off Nagle's algorithm so that small frames go out at once; the result is not checked.
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// ---------------------------------------------------------------- addresses

in6_addr MappedIPv4(in_addr address)
{
    // Builds the IPv4-mapped form ::ffff:a.b.c.d, with bytes 10 and 11 set to 0xff and the last
    // four holding the address in network order. IPv4 and IPv6 peers then share one 16-byte form.
    in6_addr mapped{};
    mapped.s6_addr[10] = 0xff;
    mapped.s6_addr[11] = 0xff;
    std::memcpy(&mapped.s6_addr[12], &address.s_addr, 4);
    return mapped;
}

int SocketAddress::Port() const
{
    // Any family other than AF_INET6 is read as sockaddr_in.
    if (Family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

in6_addr SocketAddress::Mapped() const
{
    if (Family() == AF_INET6)
        return reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr;
    return MappedIPv4(reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr);
}

bool SocketAddress::IsIPv4() const
{
    in6_addr address = Mapped();
    // A plain IPv4 address counts, and so does an IPv6 socket's IPv4-mapped peer, such as the
    // clients a :: listener receives.
    return IN6_IS_ADDR_V4MAPPED(&address);
}

bool SocketAddress::IsAnyIPv6() const
{
    in6_addr address = Mapped();
    return Family() == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&address);
}

std::string SocketAddress::HostText() const
{
    in6_addr address = Mapped();
    char text[INET6_ADDRSTRLEN] = {};
    if (IN6_IS_ADDR_V4MAPPED(&address))
        inet_ntop(AF_INET, &address.s6_addr[12], text, sizeof text);
    else
        inet_ntop(AF_INET6, &address, text, sizeof text);
    return text;
}

std::string SocketAddress::EndpointText() const
{
    std::string host = IsIPv4() ? HostText() : "[" + HostText() + "]";
    return host + ":" + std::to_string(Port());
}

namespace {

// The first entry of the family, or null.
const addrinfo* FirstOfFamily(const addrinfo* found, int family)
{
    for (const addrinfo* entry = found; entry; entry = entry->ai_next)
        if (entry->ai_family == family)
            return entry;
    return nullptr;
}

void SetPort(SocketAddress* address, int port)
{
    // Writes the port into whichever sockaddr form the resolved family uses. The uint16_t cast
    // keeps only the low 16 bits of port.
    uint16_t networkPort = htons(static_cast<uint16_t>(port));
    if (address->Family() == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&address->storage)->sin6_port = networkPort;
    else
        reinterpret_cast<sockaddr_in*>(&address->storage)->sin_port = networkPort;
}

} // namespace

// IPv4 first, so that a name the relay has always reached over IPv4 keeps
// that address when it gains an IPv6 one.
int ResolveSocketAddress(const char* host, int port, SocketAddress* address)
{
    *address = {};
    // Resolves without a service and sets the port afterwards. AF_UNSPEC with SOCK_STREAM returns
    // both families, so the preference below can choose between them.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &found);
    // getaddrinfo's EAI_* code is returned unchanged, and address stays zeroed.
    if (rc != 0)
        return rc;
    const addrinfo* chosen = FirstOfFamily(found, AF_INET);
    if (!chosen)
        chosen = FirstOfFamily(found, AF_INET6);
    // When neither family is found, or the address is too long for storage, the result is
    // EAI_ADDRFAMILY. found is freed on every path after a successful lookup.
    if (!chosen || chosen->ai_addrlen > sizeof address->storage) {
        freeaddrinfo(found);
        return EAI_ADDRFAMILY;
    }
    std::memcpy(&address->storage, chosen->ai_addr, chosen->ai_addrlen);
    address->length = chosen->ai_addrlen;
    freeaddrinfo(found);
    SetPort(address, port);
    return 0;
}

TcpOpenResult OpenTcpSocket(const char* host, int port, bool nonBlocking, SocketAddress* address,
                            int* socketOut)
{
    *socketOut = -1;
    // The failure steps are told apart so the caller can log each its own way. After SocketFailed
    // no socket exists. After NonBlockingFailed, socketOut already holds the open socket, which
    // the caller has to close.
    if (int code = ResolveSocketAddress(host, port, address); code != 0)
        return {TcpOpenStep::Unresolved, code};
    int sock = socket(address->Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return {TcpOpenStep::SocketFailed, errno};
    *socketOut = sock;
    if (nonBlocking && !SetNonBlocking(sock))
        return {TcpOpenStep::NonBlockingFailed, errno};
    return {};
}

void LogResolveError(int code, LogWriter log)
{
    // EAI_SYSTEM puts the cause in errno; every other code has its own gai_strerror text.
    std::string text = code == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(code);
    if (log)
        log("mxErrorMessage(%d) => '%s'", code, text.c_str());
}

void mxErrorMessage(int code, LogWriter log)
{
    if (!log)
        log = mxLog;
    char buffer[256];
    // This is the GNU strerror_r, which returns a pointer; the text may be the library's own
    // string rather than buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    std::string message = text ? text : "";
    // glibc answers an unknown code with "Unknown error N"; such a code is logged as undefined
    // instead.
    if (message.empty() || message.rfind("Unknown error", 0) == 0) {
        log("mxErrorMessage(): Undefined error code: %d", code);
        return;
    }
    // Trailing white space is cut and inner control spaces become blanks, so the text stays on one
    // log line.
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back())))
        message.pop_back();
    std::replace_if(message.begin(), message.end(),
                    [](char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; },
                    ' ');
    log("mxErrorMessage(%d) => '%s'", code, message.c_str());
}

bool IsDottedQuad(const char* text)
{
    // More than 15 characters cannot be four parts of at most three digits joined by three dots.
    if (!text || std::strlen(text) > 15)
        return false;
    std::string rest = text;
    int parts = 0;
    size_t start = 0;
    while (true) {
        size_t dot = rest.find('.', start);
        std::string part = rest.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty() || part.size() > 3)
            return false;
        if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        // With at most three digits, stoi cannot overflow here.
        if (std::stoi(part) > 255)
            return false;
        ++parts;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts == 4;
}

// The digits of the network log's stamp of now.
std::string ConnectionLabel(int number)
{
    // number is padded to at least four digits: 7 becomes 0007, while 12345 stays 12345.
    std::string label;
    for (char c : NetworkLogStamp())
        if (std::isdigit(static_cast<unsigned char>(c)))
            label += c;
    return label + FormatText("%.4d", number);
}

void RaiseDescriptorLimit(int wanted, LogWriter log)
{
    rlimit limit{};
    // Nothing is done when the limit cannot be read or already allows wanted.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= static_cast<rlim_t>(wanted))
        return;
    rlim_t target = static_cast<rlim_t>(wanted);
    // The soft limit can rise only as far as the hard limit: wanted 4096 with a hard limit of 1024
    // sets 1024 and logs the shortfall.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < target)
        target = limit.rlim_max;
    rlimit raised = {target, limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0 || target < static_cast<rlim_t>(wanted)) {
        if (log)
            log("RaiseDescriptorLimit() Open file limit %lu of %d wanted; fewer clients can be served.",
                static_cast<unsigned long>(target), wanted);
    }
}

// ---------------------------------------------------------------- open/close

int mxCloseSocket(int socket, LogWriter log)
{
    // Returns -1 when close() fails and 0 otherwise; either way the descriptor is not to be used
    // again.
    if (close(socket) != 0) {
        if (log)
            log("mxCloseSocket() Error(%d) closing socket(%d)%s", errno, socket, "");
        return -1;
    }
    if (log)
        log("mxCloseSocket() Socket(%d) closed", socket);
    return 0;
}

namespace {

// The host name of this machine, or empty with errno kept.
std::string LocalHostName()
{
    // One byte is held back, so the name stays terminated even when gethostname truncates it.
    char name[kMaxHostNameLength + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

// errno holds error afterwards, for callers that tell causes apart.
int FailAndClose(int code, int socket, int error, LogWriter log)
{
    // Logging and close may change errno, so the error is stored into errno last, after both.
    if (log)
        mxErrorMessage(error, log);
    mxCloseSocket(socket, log);
    errno = error;
    return code;
}

// mxOpenSocket's lines and result for a socket that could not be opened.
int OpenFailed(const TcpOpenResult& opened, const std::string& name, int socket, LogWriter log)
{
    // Each failure step maps to its own mxOpenSocket code. For Unresolved, opened.error is an
    // EAI_* code rather than an errno value, and errno is left as it was.
    switch (opened.step) {
    case TcpOpenStep::Unresolved:
        if (log) {
            log("mxOpenSocket(): gethostbyname(%s) error(%d)", name.c_str(), opened.error);
            LogResolveError(opened.error, log);
        }
        return kOpenUnresolved;
    case TcpOpenStep::SocketFailed:
        if (log) {
            log("mxOpenSocket() Error: socket() Failed(%d)", opened.error);
            mxErrorMessage(opened.error, log);
        }
        errno = opened.error;
        return kOpenSocketFailed;
    case TcpOpenStep::NonBlockingFailed:
        if (log)
            log("mxOpenSocket(): ioctlsocket failed (%d)", opened.error);
        // This is the only step that has an open socket to close.
        return FailAndClose(kOpenNonBlockingFailed, socket, opened.error, log);
    case TcpOpenStep::Opened:
        break;
    }
    return 0;
}

// Binds the socket to address and listens: 0, or the failure's code with
// the socket closed.
int Listen(int socket, const SocketAddress& address, LogWriter log)
{
    // A relay restarted right after its clients left must bind again at once.
    int on = 1;
    // The setsockopt results here are not checked; a failure leaves the system's default.
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // On :: the IPv4 clients come in too, as IPv4-mapped addresses, whatever
    // the system's default (net.ipv6.bindv6only).
    if (address.Family() == AF_INET6) {
        int off = 0;
        setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (bind(socket, address.Get(), address.length) != 0) {
        int error = errno;
        if (log)
            log("mxOpenSocket(): Error %d on bind()", error);
        return FailAndClose(kOpenBindFailed, socket, error, log);
    }
    // The design's backlog of 5 was Winsock 1.1's largest; here it
    // would drop the SYNs of pharmacies that connect at the same moment,
    // and each would retry a whole second later.
    if (listen(socket, SOMAXCONN) != 0) {
        int error = errno;
        if (log)
            log("mxOpenSocket(): listen() Failed(%d)", error);
        return FailAndClose(kOpenListenFailed, socket, error, log);
    }
    return 0;
}

} // namespace

int mxOpenSocket(const char* host, int port, SocketAddress* address, int* socketOut,
                 LogWriter log, bool listening, bool nonBlocking)
{
    // A listening socket may be opened without a host; it is then bound to the address that this
    // machine's own name resolves to.
    bool hostGiven = host && *host;
    if (!listening && !hostGiven) {
        if (log)
            log("mxOpenSocket() Error: Host name/IP was not specified.");
        return kOpenNoHost;
    }
    if (port < 0 || port > 65535) {
        if (log)
            log("mxOpenSocket() Error: Invalid port(%d); valid values(0 to 65535)", port);
        return kOpenBadPort;
    }
    // A longer name is refused before any lookup and reported as unresolved.
    if (hostGiven && std::strlen(host) > kMaxHostNameLength) {
        if (log)
            log("mxOpenSocket() Error: Host name of %zu characters refused; at most %d are allowed.",
                std::strlen(host), kMaxHostNameLength);
        return kOpenUnresolved;
    }
    std::string name = hostGiven ? host : LocalHostName();
    // Reached only when no host was given and gethostname failed, with errno holding its error.
    if (name.empty()) {
        int error = errno;
        if (log) {
            log("mxOpenSocket(): gethostname(%s) error(%d)", "", error);
            mxErrorMessage(error, log);
        }
        return kOpenNoLocalName;
    }

    SocketAddress resolved;
    int sock = -1;
    // When Listen fails it has already closed the socket, so that path leaks no descriptor.
    TcpOpenResult opened = OpenTcpSocket(name.c_str(), port, nonBlocking, &resolved, &sock);
    if (opened.step != TcpOpenStep::Opened)
        return OpenFailed(opened, name, sock, log);
    if (listening) {
        if (int rc = Listen(sock, resolved, log); rc != 0)
            return rc;
    }

    // address (which may be null) and socketOut are written only on success.
    if (address)
        *address = resolved;
    *socketOut = sock;
    return 0;
}

int mxOpenListenSock(const char* host, int port, SocketAddress* address, int* socketOut,
                     LogWriter log)
{
    int rc = mxOpenSocket(host, port, address, socketOut, log, true, true);
    if (rc == 0 && log)
        log("mxOpenListenSock() Successful: Host(%s) Port(%d) listenSocket(%d)",
            host ? host : "null", port, *socketOut);
    return rc;
}

int FindFreeListenPort(const char* host, int seedPort, LogWriter log)
{
    // Ports are tried upward from seedPort: with seed 6670, and 6670 and 6671 taken, the result is
    // 6672. The port found is closed again, so another process can take it before the caller binds
    // it.
    for (int port = std::max(seedPort, 0); port <= 65535; ++port) {
        int sock = -1;
        int rc = mxOpenListenSock(host, port, nullptr, &sock, log);
        if (rc == 0) {
            mxCloseSocket(sock, log);
            return port;
        }
        // Only a taken port is worth trying the next one; any other failure
        // (a host that is not this machine's, say) would repeat for every port.
        if (rc != kOpenBindFailed || errno != EADDRINUSE)
            return -1;
    }
    return -1;
}

// ---------------------------------------------------------------- I/O

int mxRecv(int socket, char* buffer, int size, int* error, LogWriter log)
{
    while (true) {
        // A return of 0 means the peer closed. A return of -1 with EWOULDBLOCK or EAGAIN means a
        // non-blocking socket has no data yet. Only EINTR is retried.
        ssize_t got = recv(socket, buffer, static_cast<size_t>(size), 0);
        if (got >= 0) {
            *error = 0;
            return static_cast<int>(got);
        }
        *error = errno;
        if (*error == EINTR) {
            if (log)
                log("mxRecv(%d) Interrupted recv() system call", socket);
            continue;
        }
        if (log) {
            if (*error == EWOULDBLOCK)
                log("mxRecv(%d) EWOULDBLOCK error(%d)", socket, *error);
            else if (*error == EAGAIN)
                log("mxRecv(%d) EAGAIN error(%d)", socket, *error);
            else {
                log("mxRecv(%d) Unexpected error(%d)", socket, *error);
                mxErrorMessage(*error, log);
            }
        }
        return -1;
    }
}

int mxSend(int socket, const char* data, int size, int* error)
{
    ssize_t sent;
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE. A partial send
    // returns the count sent, and the caller must send the rest.
    do
        sent = send(socket, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    *error = sent < 0 ? errno : 0;
    return static_cast<int>(sent);
}

// ---------------------------------------------------------------- WinSelect

namespace {

// poll reports POLLHUP, POLLERR and POLLNVAL even when they were not asked for, so they count as
// ready; the following recv or send then shows the error.
constexpr short kReadEvents = POLLIN | POLLHUP | POLLERR | POLLNVAL;
constexpr short kWriteEvents = POLLOUT | POLLHUP | POLLERR | POLLNVAL;
constexpr short kErrorEvents = POLLPRI | POLLERR | POLLNVAL;

struct WatchedSet {
    SocketSet* set;
    short events;     // asked for
    short readyWhen;  // revents that count as ready
};

// Whole seconds as a number, others to the millisecond.
std::string SecondsText(std::chrono::milliseconds duration)
{
    long long ms = duration.count();
    // 3000 ms reads 3 and 1500 ms reads 1.500.
    if (ms % 1000 == 0)
        return FormatText("%lld", ms / 1000);
    return FormatText("%.3f", static_cast<double>(ms) / 1000);
}

void LogTimeout(std::chrono::milliseconds timeout, time_t startWall, long elapsed)
{
    time_t now = time(nullptr);
    mxLog("WinSelect() Timeout RT(%s) CT(%ld) TS(%ld) CT-TS(%ld)", SecondsText(timeout).c_str(),
          static_cast<long>(now), static_cast<long>(startWall), elapsed);
}

void ClearAll(const std::vector<WatchedSet>& sets)
{
    for (const WatchedSet& w : sets)
        w.set->Clear();
}

void LogPollError(int error)
{
    switch (error) {
    case EFAULT: mxLog("WinSelect() Error(%d) WSAEFAULT", error); break;
    case EINVAL: mxLog("WinSelect() Error(%d) WSAEINVAL", error); break;
    case EBADF: mxLog("WinSelect() Error(%d) WSAENOTSOCK", error); break;
    default: mxLog("WinSelect() UNEXPECTED ERROR(%d)", error); break;
    }
    mxErrorMessage(error, mxLog);
}

} // namespace

namespace {

int WakeDescriptor()
{
    // As a function-local static it is created once, on first use, even when several relay threads
    // reach it.
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void DrainWakeDescriptor()
{
    uint64_t count = 0;
    // An eventfd read returns the counter and resets it to zero, so the loop normally reads once
    // and then ends on EAGAIN.
    while (read(WakeDescriptor(), &count, sizeof count) > 0) {
    }
}

} // namespace

void WakeWinSelect()
{
    uint64_t one = 1;
    // Adds 1 to the eventfd counter, which makes it readable; several wake-ups before a wait add
    // up to one. A failed write is ignored.
    ssize_t written = write(WakeDescriptor(), &one, sizeof one);
    (void)written;
}

namespace {

std::vector<WatchedSet> WatchedSets(SocketSet* readSet, SocketSet* writeSet, SocketSet* errorSet)
{
    std::vector<WatchedSet> sets;
    // Each set asks poll for one event but also accepts the error events as ready. The order of
    // the sets here is the order KeepReadySockets walks them.
    if (readSet)
        sets.push_back({readSet, POLLIN, kReadEvents});
    if (writeSet)
        sets.push_back({writeSet, POLLOUT, kWriteEvents});
    if (errorSet)
        sets.push_back({errorSet, POLLPRI, kErrorEvents});
    return sets;
}

// One poll entry per socket and set, so a socket in two sets counts twice
// when ready in both, as it would with select(). The wake-up descriptor
// comes last and is never counted as a socket.
std::vector<pollfd> PollList(const std::vector<WatchedSet>& sets)
{
    std::vector<pollfd> fds;
    for (const WatchedSet& w : sets)
        for (int s : w.set->Sockets())
            fds.push_back({s, w.events, 0});
    fds.push_back({WakeDescriptor(), POLLIN, 0});
    return fds;
}

// One poll of at most sliceMs.
int PollSlice(std::vector<pollfd>& fds, int sliceMs)
{
    // The relay's loop is alive while it waits here.
    MarkRelayLoopPass();
    // fds is reused across slices, so the events of the last poll are cleared first.
    for (pollfd& p : fds)
        p.revents = 0;
    return poll(fds.data(), fds.size(), sliceMs);
}

// The sets keep only their sockets that poll found ready; returns how many
// (0 leaves the sets as they were).
int KeepReadySockets(const std::vector<WatchedSet>& sets, const std::vector<pollfd>& fds)
{
    std::vector<std::vector<int>> readyPerSet;
    int ready = 0;
    size_t index = 0;
    for (const WatchedSet& w : sets) {
        readyPerSet.emplace_back();
        for (int s : w.set->Sockets()) {
            // index walks fds in the order PollList filled it, so the wake entry, which comes
            // last, is never read here.
            if (fds[index++].revents & w.readyWhen)
                readyPerSet.back().push_back(s);
        }
        ready += static_cast<int>(readyPerSet.back().size());
    }
    // When only the wake entry fired, the sets stay untouched and match fds for the next slice.
    if (ready == 0)
        return 0;
    for (size_t i = 0; i < sets.size(); ++i) {
        // Clearing and adding again rebuilds each set, in its original order, with only its ready
        // members.
        sets[i].set->Clear();
        for (int s : readyPerSet[i])
            sets[i].set->Add(s);
    }
    return ready;
}

} // namespace

int WinSelect(SocketSet* readSet, SocketSet* writeSet, SocketSet* errorSet, int timeoutSeconds, bool endOnWake)
{
    // A negative timeout is logged and treated as 0, which the millisecond overload takes as no
    // limit.
    if (timeoutSeconds < 0) {
        mxLog("    WinSelect() theTimeout(%d)", timeoutSeconds);
        timeoutSeconds = 0;
    }
    return WinSelect(readSet, writeSet, errorSet, std::chrono::seconds(timeoutSeconds), endOnWake);
}

int WinSelect(SocketSet* readSet, SocketSet* writeSet, SocketSet* errorSet, std::chrono::milliseconds timeout,
              bool endOnWake)
{
    const std::vector<WatchedSet> sets = WatchedSets(readSet, writeSet, errorSet);
    std::vector<pollfd> fds = PollList(sets);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const time_t startWall = time(nullptr);
    // A timeout of 0 means no limit, not a single poll as with select(). The wait then ends only
    // on readiness, on a wake-up with endOnWake, on an error or on a stop request.
    const bool limited = timeout > std::chrono::milliseconds(0);

    while (true) {
        auto elapsed = Clock::now() - start;
        if (limited && elapsed >= timeout) {
            LogTimeout(timeout, startWall,
                       static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()));
            ClearAll(sets);
            return 0;
        }
        // The +1 ms rounds the last slice up so it does not end just short of the timeout: 2.5 s
        // gives slices of 1000, 1000 and 501 ms.
        int sliceMs = 1000;
        if (limited)
            sliceMs = static_cast<int>(std::min<long long>(
                sliceMs, std::chrono::duration_cast<std::chrono::milliseconds>(timeout - elapsed).count() + 1));

        int rc = PollSlice(fds, sliceMs);
        // rc counts entries with events, so the wake entry may be the only one. Draining it at
        // once stops the next slice from returning immediately.
        bool woken = rc > 0 && (fds.back().revents & POLLIN);
        if (woken)
            DrainWakeDescriptor();
        if (rc < 0) {
            int error = errno;
            // A signal landing on this thread is no reason to stop serving.
            if (error == EINTR || error == EAGAIN) {
                mxLog("WinSelect() Error(%d) WSAEINTR", error);
                continue;
            }
            LogPollError(error);
            // On any other poll error the sets are left as the caller filled them.
            return -1;
        }
        if (rc > 0) {
            if (int ready = KeepReadySockets(sets, fds))
                return ready;
        }
        // A wake-up without endOnWake only resumes the wait. On a thread that runs no relay,
        // mxSockShouldTerminate is true, so the wait ends after its first slice that brings no
        // ready socket. Every set is cleared then, just as on a timeout.
        if ((woken && endOnWake) || mxSockShouldTerminate()) {
            ClearAll(sets);
            return 0;
        }
    }
}

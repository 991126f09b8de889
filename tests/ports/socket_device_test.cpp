/*
 * Tests TApdWinsockPort on its socket device layer against a QTcpServer on loopback. The port
 * connects when it is opened, and PortRecorder counts connects, disconnects, error codes, timer
 * triggers and received bytes. The server side reads and writes through the accepted socket. The
 * own-link tests check that IsOwnLink knows a relay link by the address and port the relay sees,
 * from open until close.
 */
#include "port_test_util.h"

#include "base/own_links.h"
#include "ipv6_loopback.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// The address as the own links hold it: IPv4 IPv4-mapped.
in6_addr LinkAddress(const QHostAddress& address)
{
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    in6_addr form{};
    std::memcpy(form.s6_addr, bytes.c, sizeof form.s6_addr);
    return form;
}

// events is declared after port, so it is built after the port it watches and destroyed before it.
struct LoopbackServer : ::testing::Test {
    LoopbackServer()
    {
        // Port 0 lets the system choose a free port, which serverPort() then reports.
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        port.SetDeviceLayer(dlWinsock);
        port.SetWsAddress("127.0.0.1");
        port.SetWsPort(std::to_string(server.serverPort()));
    }
    // Returns nullptr when no connection arrives within the wait; Qt makes the returned socket a
    // child of the server.
    QTcpSocket* Accept()
    {
        if (!WaitFor([&] { return server.hasPendingConnections(); }))
            return nullptr;
        return server.nextPendingConnection();
    }
    QTcpServer server;
    TApdWinsockPort port;
    PortRecorder events{port};
};

} // namespace

TEST_F(LoopbackServer, ConnectsExchangesAndReportsDisconnect)
{
    port.SetOpen(true);
    QTcpSocket* peer = Accept();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(WaitFor([&] { return events.connects == 1; }));
    EXPECT_TRUE(port.Connected());

    // The explicit length keeps the embedded NUL and the bytes after it; without it the string
    // would stop after five bytes.
    const std::string claim("01\x1c\x1d\x1e\x00\xff end", 12);
    port.PutString(claim);
    QByteArray got;
    // readAll runs inside the wait because the bytes may arrive in several pieces.
    ASSERT_TRUE(WaitFor([&] {
        got += peer->readAll();
        return got.size() >= 12;
    }));
    EXPECT_EQ(got.toStdString(), claim);

    peer->write("response");
    ASSERT_TRUE(WaitFor([&] { return events.received == "response"; }));

    // A close by the peer is reported as exactly one disconnect with no error; the port stays open
    // but refuses to send.
    peer->close();
    ASSERT_TRUE(WaitFor([&] { return events.disconnects == 1; }));
    EXPECT_TRUE(events.errors.empty());
    EXPECT_TRUE(port.Open());
    EXPECT_THROW(port.PutString("late"), EPortError);
}

TEST_F(LoopbackServer, ClosingThePortEndsTheConnection)
{
    port.SetOpen(true);
    QTcpSocket* peer = Accept();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(WaitFor([&] { return events.connects == 1; }));
    port.PutString("last words");
    port.SetOpen(false);
    QByteArray got;
    EXPECT_TRUE(WaitFor([&] {
        got += peer->readAll();
        return peer->state() == QAbstractSocket::UnconnectedState;
    }));
    // A final read picks up any bytes that arrived together with the close.
    got += peer->readAll();
    EXPECT_EQ(got, "last words");
    EXPECT_EQ(events.disconnects, 0); // no notifications after close
}

TEST_F(LoopbackServer, RefusedConnectionIsAnErrorEventWithText)
{
    const std::string deadPort = std::to_string(server.serverPort());
    // Closing the server first makes the connect fail. The failure arrives as an error event
    // carrying ECONNREFUSED, not as an exception from SetOpen.
    server.close();
    port.SetOpen(true);
    ASSERT_TRUE(WaitFor([&] { return !events.errors.empty(); }));
    EXPECT_EQ(events.errors, std::vector<int>{ECONNREFUSED});
    EXPECT_EQ(PortErrorText(events.errors[0]), "Connection refused");
    EXPECT_EQ(events.connects, 0);
}

TEST_F(LoopbackServer, TimerTriggerBoundsAConnect)
{
    // The program bounds every connect with a timer trigger on the port.
    port.SetOpen(true);
    const quint16 timer = port.AddTimerTrigger();
    // The trigger event must carry the same handle that AddTimerTrigger returned.
    port.SetTimerTrigger(timer, 1, true);
    ASSERT_TRUE(WaitFor([&] { return !events.timerHandles.empty(); }));
    EXPECT_EQ(events.timerHandles.front(), timer);
}

TEST(SocketPort, ServiceNamesAndBadPortsAtOpen)
{
    TApdWinsockPort port;
    port.SetDeviceLayer(dlWinsock);
    // The default port is the service name telnet. An unknown service name is refused only at
    // open, and the port stays closed; an empty address is refused even with a numeric port.
    EXPECT_EQ(port.WsPort(), "telnet");
    port.SetWsPort("no-such-service-here");
    port.SetWsAddress("127.0.0.1");
    EXPECT_THROW(port.SetOpen(true), EPortError);
    EXPECT_FALSE(port.Open());
    port.SetWsAddress("");
    port.SetWsPort("23");
    EXPECT_THROW(port.SetOpen(true), EPortError);
}

// A link to this process's relay is known by its address and port while it
// is open, so that the relay can let it in whatever its allow-list says.
TEST_F(LoopbackServer, OwnRelayLinkIsKnownWhileOpen)
{
    port.SetWsOwnRelay(true);
    port.SetOpen(true);
    QTcpSocket* peer = Accept();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(WaitFor([&] { return events.connects == 1; }));
    // peerPort is the port's own local port, so the address and port together name this one
    // connection.
    in6_addr address = LinkAddress(peer->peerAddress());
    uint16_t peerPort = peer->peerPort();
    EXPECT_EQ(peer->peerAddress(), QHostAddress(QHostAddress::LocalHost));
    // The link is known while the port is open and forgotten once it closes.
    EXPECT_TRUE(IsOwnLink(address, peerPort));
    port.SetOpen(false);
    EXPECT_FALSE(IsOwnLink(address, peerPort));
}

namespace {

struct RelayHost {
    const char* host;                       // "InboundHostName"
    QHostAddress::SpecialAddress listenOn;  // where that relay listens
};

void PrintTo(const RelayHost& relay, std::ostream* out)
{
    *out << relay.host;
}

class OwnRelayHost : public ::testing::TestWithParam<RelayHost> {};

} // namespace

// The own link reaches a relay on either family, and one on every address
// (0.0.0.0, ::) over loopback, known by the address the relay sees.
TEST_P(OwnRelayHost, LinkIsKnownByTheAddressTheRelaySees)
{
    const RelayHost relay = GetParam();
    // A host containing a colon is IPv6, and it is skipped where the machine has no IPv6 loopback.
    if (std::strchr(relay.host, ':') && !HasIPv6Loopback())
        GTEST_SKIP() << kNoIPv6Loopback;
    QTcpServer server;
    ASSERT_TRUE(server.listen(relay.listenOn, 0));
    TApdWinsockPort port;
    PortRecorder events{port};
    port.SetDeviceLayer(dlWinsock);
    port.SetWsAddress(relay.host);
    port.SetWsPort(std::to_string(server.serverPort()));
    port.SetWsOwnRelay(true);
    port.SetOpen(true);
    ASSERT_TRUE(WaitFor([&] { return server.hasPendingConnections(); }));
    QTcpSocket* peer = server.nextPendingConnection();
    ASSERT_TRUE(WaitFor([&] { return events.connects == 1; }));
    // For the wildcard hosts the link runs over loopback, and the check uses the address the
    // server saw on the accepted socket.
    EXPECT_TRUE(IsOwnLink(LinkAddress(peer->peerAddress()), peer->peerPort()))
        << peer->peerAddress().toString().toStdString();
    port.SetOpen(false);
}

INSTANTIATE_TEST_SUITE_P(Hosts, OwnRelayHost,
                         ::testing::Values(RelayHost{"127.0.0.1", QHostAddress::LocalHost},
                                           RelayHost{"0.0.0.0", QHostAddress::AnyIPv4},
                                           RelayHost{"::1", QHostAddress::LocalHostIPv6},
                                           RelayHost{"::", QHostAddress::AnyIPv6}));

TEST_F(LoopbackServer, OtherLinksAreNotOwn)
{
    port.SetOpen(true);
    QTcpSocket* peer = Accept();
    ASSERT_NE(peer, nullptr);
    // Without SetWsOwnRelay, the link is not registered.
    EXPECT_FALSE(IsOwnLink(LinkAddress(peer->peerAddress()), peer->peerPort()));
}

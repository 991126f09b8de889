/*
 * Tests the relay's TLS client against a SwitchPeer that acts as a TLS switch with certificates
 * made for the test. Cases cover round trips with and without the Twofish layer, certificate
 * verification and host-name checks, and the key password from settings or a credential folder.
 * Others cover version and cipher mismatches, handshake timeouts, stop requests, and failover
 * after the switch refuses the client certificate. Most tests start a persistent relay through
 * RelayStartsAgainst and judge by whether it became ready, by sentences in the network and general
 * logs, and by ProcessRelayFigures().StartFailure(). Many tests loop over cases, so settings carry
 * over between iterations unless set again.
 */
#include "relay_fixture.h"
#include "switch_peer.h"
#include "tls_switch.h"

#include "relay/relay_figures.h"
#include "relay/security_flag.h"
#include "test_certs.h"
#include "test_logs.h"

#include <QDir>
#include <QFile>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>

namespace {

class TlsTest : public RelayTestBase, public ::testing::Test {
protected:
    // certs comes from home in the base, which is built first; UseTestTls then points the relay's
    // TLS settings at these files.
    TlsTest() : certs(MakeTestCerts(home.path())) { UseTestTls(certs); }

    SwitchPeerOptions TlsPeer() const { return TlsPeerOptions(certs); }

    // Starts a persistent relay against peer and tells whether it started.
    bool RelayStartsAgainst(SwitchPeer& peer)
    {
        UseHost(1, "127.0.0.1", peer.port(), 0);
        // The RelayRun lives only inside this call, so callers read the logs after the relay
        // object is gone.
        RelayRun relay;
        return relay.WaitReady();
    }

    // A switch that takes the handshake and then, under TLS 1.3, refuses
    // our client certificate: it trusts another CA.
    SwitchPeerOptions RefusingPeer() const
    {
        SwitchPeerOptions options = TlsPeer();
        // The peer checks client certificates against the other CA, so it refuses ours after the
        // handshake.
        options.caFile = certs.otherCaFile;
        return options;
    }

    SwitchPeerOptions PeerWithCertificate(const std::string& file) const
    {
        SwitchPeerOptions options = TlsPeer();
        options.certFile = file;
        // The same file is given for certificate and key, so it must hold both.
        options.keyFile = file;
        return options;
    }

    // The temporary stream opens with truncation and closes at the end of the statement, emptying
    // net.log so each iteration's LogHas and CountOf see only its own lines.
    void ClearNetLog() const { std::ofstream(home.path() + "/net.log", std::ios::trunc); }

    TestCerts certs;
};

// On-demand mode writes the claim right after the handshake, before the
// refusal can arrive; the persistent connection usually sees it first.
void UseOnDemandConnection(bool onDemand)
{
    SetDataSourceType("SocketPort");
    SetPersistentOutboundConnection(!onDemand);
}

} // namespace

TEST_F(TlsTest, ClaimTravelsOverTlsWithAndWithoutTwofish)
{
    for (bool twofish : {false, true}) {
        SwitchPeerOptions options = TlsPeer();
        // The peer's Twofish option and the relay's setting are changed together, so both ends
        // always agree.
        options.twofish = twofish;
        SwitchPeer peer(SwitchPeer::Echo(), options);
        UseHost(1, "127.0.0.1", peer.port(), 0);
        SetEnableOutboundTwofishSecurity(twofish);
        RelayRun relay;
        ASSERT_TRUE(relay.WaitReady());
        InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
        for (std::string tag : {"one", "two"}) {
            client.SendClaim(Tuq12(tag), SampleClaim(tag));
            auto reply = client.ReadReply();
            ASSERT_TRUE(reply) << NetLog();
            EXPECT_EQ(reply->data, "RSP:" + SampleClaim(tag));
        }
        // One connection for two claims: the persistent upstream link was reused.
        EXPECT_EQ(peer.connections(), 1);
    }
    // The password hint must not appear on any successful run.
    EXPECT_FALSE(LogHas("Possible cause"));
}

TEST_F(TlsTest, SwitchClosingTheTlsLinkAnswersTuq08)
{
    // The peer closes the link on the first request; over TLS the relay answers TUQ08, where the
    // plain-TCP close case in the fault suite answers TUQ02.
    SwitchPeer peer([](SwitchConnection& c, const UpstreamRequest&) { c.Close(); }, TlsPeer());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayRun relay;
    ASSERT_TRUE(relay.WaitReady());
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
    client.SendClaim(Tuq12("x"), SampleClaim());
    auto reply = client.ReadReply();
    EXPECT_TRUE(IsErrorReply(reply, "TUQ08 HOST RESPONSE ERROR"));
}

TEST_F(TlsTest, UnknownServerCertificateIsRefused)
{
    // The relay trusts the other CA, so the switch's certificate fails verification.
    SetSSLCAFileName(certs.otherCaFile);
    SwitchPeer peer(SwitchPeer::Echo(), TlsPeer());
    EXPECT_FALSE(RelayStartsAgainst(peer));
    EXPECT_TRUE(LogHas("SSL_ERROR_SSL, Lib(20), Func(0), Reason(134)"));
    EXPECT_TRUE(LogHas("certificate verify failed"));
    EXPECT_TRUE(LogHas("mxOpen():  Cannot connect to an Tuq host."));
}

TEST_F(TlsTest, WrongKeyPasswordGivesTheHint)
{
    SetSSLClientPassword("not the password");
    SwitchPeer peer(SwitchPeer::Echo(), TlsPeer());
    EXPECT_FALSE(RelayStartsAgainst(peer));
    EXPECT_TRUE(LogHas("in SSL_CTX_use_PrivateKey_file(), Lib("));
    EXPECT_TRUE(LogHas("mxTryConnect(1) Possible cause of SSL failure is an invalid 'SSL Client Private Key "
                       "Password' specified in 'Options' panel"))
        << NetLog();
    // The key fails to load before any dial, so the peer counts no connection.
    EXPECT_EQ(peer.connections(), 0);
}

TEST_F(TlsTest, UnreadableFileIsNamedWithTheReason)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> use;
    } cases[] = {
        {"certificate", [](const std::string& path) { SetSSLCertificateFileName(path); }},
        {"CA", [](const std::string& path) { SetSSLCAFileName(path); }},
    };
    for (const Case& c : cases) {
        // Both files are reset each iteration, since the previous case left one pointing at a
        // missing file.
        SetSSLCertificateFileName(certs.clientFile);
        SetSSLCAFileName(certs.caFile);
        std::string missing = home.path() + "/no-" + c.what + ".pem";
        c.use(missing);
        SwitchPeer peer(SwitchPeer::Echo(), TlsPeer());
        EXPECT_FALSE(RelayStartsAgainst(peer)) << c.what;
        EXPECT_TRUE(LogHas("mxTryConnect() Cannot use the " + std::string(c.what) + " file '" + missing +
                           "': No such file or directory"))
            << NetLog();
        EXPECT_FALSE(LogHas("certificate verify failed")) << c.what;
        // The start failure repeats the file name and the system reason inside the general
        // message.
        EXPECT_EQ(ProcessRelayFigures().StartFailure(), "no switch host could be reached (the TLS " +
                                                            std::string(c.what) + " file '" + missing +
                                                            "' cannot be used (No such file or directory))");
    }
}

// The key's password as a credential of systemd: taken instead of the
// settings file's; one that cannot be read stops the start, never an empty
// password tried in its place.
TEST_F(TlsTest, KeyPasswordFromACredential)
{
    const std::string folder = home.path() + "/credentials";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    ScopedEnvironment environment;
    environment.set("CREDENTIALS_DIRECTORY", folder);
    // The settings password is wrong, so a successful start proves the credential file was used.
    SetSSLClientPassword("not the password");
    // The trailing newline in the credential file does not stop the start, as the next check
    // requires.
    std::ofstream(folder + "/SSLClientPassword") << certs.clientPassword << "\n";
    SwitchPeer peer(SwitchPeer::Echo(), TlsPeer());
    EXPECT_TRUE(RelayStartsAgainst(peer)) << NetLog();

    // The peer counts the first connection on its own thread.
    ASSERT_TRUE(peer.WaitForConnections(1));
    ASSERT_TRUE(QFile::remove(QString::fromStdString(folder + "/SSLClientPassword")));
    // A directory with the credential's name makes the read fail with "Is a directory".
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder + "/SSLClientPassword")));
    // The count is saved so the failed start can be shown to make no new connection.
    const int connections = peer.connections();
    EXPECT_FALSE(RelayStartsAgainst(peer));
    EXPECT_TRUE(LogHas("mxOpen(): SSLClientPassword: the credential '" + folder +
                       "/SSLClientPassword' cannot be read (Is a directory)"))
        << NetLog();
    EXPECT_EQ(ProcessRelayFigures().StartFailure(),
              "the TLS password credential file '" + folder + "/SSLClientPassword' cannot be used (Is a directory)");
    EXPECT_EQ(peer.connections(), connections);
}

TEST_F(TlsTest, ServerOfferingOnlyTls10IsRefused)
{
    SwitchPeerOptions options = TlsPeer();
    // The peer offers only TLS 1.0, which the relay must refuse.
    options.onlyVersion = TLS1_VERSION;
    SwitchPeer peer(SwitchPeer::Echo(), options);
    EXPECT_FALSE(RelayStartsAgainst(peer));
    EXPECT_TRUE(LogHas("mxTryConnect() SSL_connect Error("));
    // Connections ending in a failed handshake are not counted by the peer, so this stays at zero.
    EXPECT_EQ(peer.connections(), 0);
}

// A failed handshake that the operator can do something about is told in
// plain words in both logs, and is why the relay did not start.
TEST_F(TlsTest, HandshakeFailuresAreToldInPlainWords)
{
    LogInto(home.path() + "/general.log", home.path() + "/net.log");
    struct Case {
        const char* label;
        std::function<void(SwitchPeerOptions&)> shape;
        const char* finding;  // after "The switch at 127.0.0.1:<port> "
        const char* advice;
    } cases[] = {
        {"TLS 1.0 only", [](SwitchPeerOptions& o) { o.onlyVersion = TLS1_VERSION; }, "offers only TLS 1.0 or 1.1",
         "; Corvane needs TLS 1.2 or later; ask the switch operator."},
        {"TLS 1.1 only", [](SwitchPeerOptions& o) { o.onlyVersion = TLS1_1_VERSION; }, "offers only TLS 1.0 or 1.1",
         "; Corvane needs TLS 1.2 or later; ask the switch operator."},
        {"no shared cipher", [](SwitchPeerOptions& o) { o.onlyCiphers = "NULL-SHA256"; },
         "shares no TLS cipher with Corvane", "; ask the switch operator."},
        {"closed in the handshake", [](SwitchPeerOptions& o) { o.closeDuringHandshake = true; },
         "closed the connection during the TLS handshake",
         "; check that the port is the switch's TLS port, or ask the switch operator."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SwitchPeerOptions options = TlsPeer();
        c.shape(options);
        SwitchPeer peer(SwitchPeer::Echo(), options);
        EXPECT_FALSE(RelayStartsAgainst(peer));
        // finding is shared by the log sentence and by StartFailure, and only the log sentence
        // carries the advice.
        const std::string finding = "127.0.0.1:" + std::to_string(peer.port()) + " " + c.finding;
        const std::string sentence = "The switch at " + finding + c.advice;
        EXPECT_TRUE(LogHas(sentence)) << NetLog();
        EXPECT_NE(ReadWholeFile(home.path() + "/general.log").find(sentence), std::string::npos);
        EXPECT_EQ(ProcessRelayFigures().StartFailure(), "no switch host could be reached (" + finding + ")");
        EXPECT_EQ(peer.connections(), 0);
    }
}

TEST_F(TlsTest, HandshakeTimeOutIsToldInPlainWords)
{
    LogInto(home.path() + "/general.log", home.path() + "/net.log");
    SwitchPeerOptions options = TlsPeer();
    // A silent peer never answers the handshake; with a 1-second timeout the sentence reads
    // "within 1 second".
    options.silent = true;
    SwitchPeer peer(SwitchPeer::Echo(), options);
    SetOutboundConnectTimeout(1);
    EXPECT_FALSE(RelayStartsAgainst(peer));
    const std::string finding =
        "127.0.0.1:" + std::to_string(peer.port()) + " did not finish the TLS handshake within 1 second";
    const std::string sentence = "The switch at " + finding + "; check that the port is the switch's TLS port.";
    EXPECT_TRUE(LogHas(sentence)) << NetLog();
    EXPECT_NE(ReadWholeFile(home.path() + "/general.log").find(sentence), std::string::npos);
    EXPECT_EQ(ProcessRelayFigures().StartFailure(), "no switch host could be reached (" + finding + ")");
}

TEST_F(TlsTest, NoSecuritySwitchUsesPlainTcp)
{
    // The flag is reset before the check so a failing expectation cannot leave security off for
    // later tests.
    SetSecurityDisabled(true);
    SwitchPeer peer(SwitchPeer::Echo());
    bool started = RelayStartsAgainst(peer);
    SetSecurityDisabled(false);
    EXPECT_TRUE(started);
}

TEST_F(TlsTest, StopRequestEndsAHandshakeWithoutTimeLimit)
{
    // A switch that takes the connection but never answers the handshake.
    int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    listen(silent, 4);
    socklen_t size = sizeof address;
    // getsockname reads back the port that bind chose.
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size);
    UseHost(1, "127.0.0.1", ntohs(address.sin_port), 0);
    // A timeout of 0 means no time limit, so only the stop request can end the handshake.
    SetOutboundConnectTimeout(0);

    RelayRun relay;
    pollfd pending{silent, POLLIN, 0};
    // POLLIN on a listening socket means a connection is queued, so the relay is inside its
    // handshake before Stop is sent.
    ASSERT_EQ(poll(&pending, 1, 20000), 1);  // the relay's connection is queued
    relay.Stop();
    EXPECT_TRUE(relay.WaitEnded(20));
    // A timeout of 0 checks that the relay never became ready.
    EXPECT_FALSE(relay.WaitReady(0));
    EXPECT_TRUE(LogHas("Detected Terminate condition - After mxOpen"));
    close(silent);
}

TEST_F(TlsTest, RefusedClientCertificateHandsTheClaimToTheNextHost)
{
    // Both connection modes must fail over the same way.
    for (bool onDemand : {false, true}) {
        ClearNetLog();
        UseOnDemandConnection(onDemand);
        SwitchPeer refusing(SwitchPeer::Echo("H1:"), RefusingPeer());
        SwitchPeer accepting(SwitchPeer::Echo("H2:"), TlsPeer());
        UseHost(1, "127.0.0.1", refusing.port(), 0);
        UseHost(2, "127.0.0.1", accepting.port(), 0);
        RelayRun relay;
        ASSERT_TRUE(relay.WaitReady());
        InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
        client.SendClaim(Tuq12("a"), SampleClaim("a"));
        auto reply = client.ReadReply();
        ASSERT_TRUE(reply) << NetLog();
        EXPECT_EQ(reply->data, "H2:" + SampleClaim("a")) << NetLog();
        EXPECT_TRUE(LogHas("mxSSL_read() TLS alert 48 (unknown CA) before the switch's first response: the switch "
                           "refused our client certificate (SSLCertificateFileName)."))
            << NetLog();
        EXPECT_TRUE(LogHas("tlsv1 alert unknown ca")) << NetLog();
        EXPECT_TRUE(LogHas("mxClientConnect() Failed PortA(" + std::to_string(refusing.port()) +
                           ") on Host1(127.0.0.1)"));
        // Host 1 handed no request to its handler, even in on-demand mode where the claim was
        // already written to it.
        EXPECT_TRUE(refusing.requests().empty());
        if (onDemand) {  // written to host 1, then again to host 2
            // Two writes: the claim went to host 1, then again to host 2.
            EXPECT_EQ(CountOf(NetLog(), "mxClientWrite() Length("), 2u) << NetLog();
        }
    }
}

TEST_F(TlsTest, RefusedClientCertificateWithNoOtherHostAnswersTuq07)
{
    for (bool onDemand : {false, true}) {
        ClearNetLog();
        UseOnDemandConnection(onDemand);
        SwitchPeer refusing(SwitchPeer::Echo("H1:"), RefusingPeer());
        UseHost(1, "127.0.0.1", refusing.port(), 0);
        RelayRun relay;
        ASSERT_TRUE(relay.WaitReady());
        InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
        client.SendClaim(Tuq12("a"), SampleClaim("a"));
        EXPECT_TRUE(IsErrorReply(client.ReadReply(), "TUQ07 PROCESSOR UNAVAILABLE")) << NetLog();
        EXPECT_TRUE(LogHas("the switch refused our client certificate")) << NetLog();
        EXPECT_TRUE(LogHas("The switch at 127.0.0.1:" + std::to_string(refusing.port()) +
                           " did not accept Corvane's client certificate (TLS alert: unknown CA)"))
            << NetLog();
        EXPECT_TRUE(LogHas("mxClientConnect() Failed Completely"));
        // The refusal counts as a failed connect, not as a bad host response, so no TUQ08 is
        // logged.
        EXPECT_FALSE(LogHas("TUQ08"));
    }
}

TEST_F(TlsTest, SwitchCertificateMustNameTheHostDialled)
{
    // Each certificate gets a common name and an optional list of subject alternative names.
    std::string dnsOnly = MakeServerCertificate(certs, home.path() + "/dns.pem", "switch.example", "DNS:localhost");
    std::string ipOnly = MakeServerCertificate(certs, home.path() + "/ip.pem", "switch.example", "IP:127.0.0.1");
    std::string nameOnly = MakeServerCertificate(certs, home.path() + "/cn.pem", "localhost", nullptr);
    std::string other = MakeServerCertificate(certs, home.path() + "/other.pem", "switch.example",
                                              "DNS:switch.example,IP:192.0.2.10");
    struct Case {
        const std::string& certificate;
        const char* host;
        bool verify;
        const char* refusedNames;  // null: accepted
    } cases[] = {
        {dnsOnly, "localhost", true, nullptr},
        {dnsOnly, "127.0.0.1", true, "DNS:localhost"},
        {ipOnly, "127.0.0.1", true, nullptr},
        {ipOnly, "localhost", true, "IP:127.0.0.1, CN:switch.example"},
        {nameOnly, "localhost", true, nullptr},
        {other, "localhost", true, "DNS:switch.example, IP:192.0.2.10"},
        {other, "localhost", false, nullptr},
    };
    for (const Case& c : cases) {
        std::string label = c.certificate + " dialled as " + c.host + (c.verify ? "" : " unchecked");
        ClearNetLog();
        SetSSLVerifyHostName(c.verify);
        // The first peer presents the certificate under test and the second the usual one, so the
        // reply's prefix shows which host served the claim.
        SwitchPeer first(SwitchPeer::Echo("H1:"), PeerWithCertificate(c.certificate));
        SwitchPeer second(SwitchPeer::Echo("H2:"), TlsPeer());
        UseHost(1, c.host, first.port(), 0);
        UseHost(2, "127.0.0.1", second.port(), 0);
        RelayRun relay;
        ASSERT_TRUE(relay.WaitReady()) << label;
        InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
        client.SendClaim(Tuq12("a"), SampleClaim("a"));
        auto reply = client.ReadReply();
        ASSERT_TRUE(reply) << label;
        EXPECT_EQ(reply->data, (c.refusedNames ? "H2:" : "H1:") + SampleClaim("a")) << label << NetLog();
        if (c.refusedNames) {
            EXPECT_TRUE(LogHas("mxTryConnect() The switch's certificate does not name the host dialled (" +
                               std::string(c.host) + "); it names " + c.refusedNames))
                << label << NetLog();
        } else {
            EXPECT_FALSE(LogHas("does not name the host dialled")) << label;
        }
    }
}

TEST_F(TlsTest, EndingClientCertificateIsToldOnceADay)
{
    LogInto(home.path() + "/general.log", home.path() + "/net.log");
    // The client certificate stays valid for ten more days.
    SetSSLCertificateFileName(MakeClientCertificate(certs, home.path() + "/ending.pem", 10 * kSecondsPerDay));
    time_t end = time(nullptr) + 10 * kSecondsPerDay;
    tm date{};
    gmtime_r(&end, &date);
    char day[16];
    // The date is formatted in UTC, matching the sentence the relay writes.
    std::strftime(day, sizeof day, "%Y-%m-%d", &date);
    std::string sentence =
        "SSLCertificateFileName: the client certificate expires on " + std::string(day) + " (in 10 days).";

    std::mutex mutex;
    std::vector<std::string> notices;
    RelayCallbacks callbacks;
    callbacks.OnCertificateNotice = [&](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        notices.push_back(text);
    };
    SwitchPeer peer(SwitchPeer::Echo(), TlsPeer());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    // Two starts against the same peer; the notice must appear once in each log and once through
    // the callback, so the second start on the same day stays silent.
    for (int start = 0; start < 2; ++start) {
        RelayRun relay(callbacks);
        ASSERT_TRUE(relay.WaitReady()) << NetLog();
    }
    EXPECT_EQ(CountOf(NetLog(), sentence), 1u) << NetLog();
    EXPECT_EQ(CountOf(ReadWholeFile(home.path() + "/general.log"), sentence), 1u);
    EXPECT_EQ(notices, std::vector<std::string>{sentence});
}

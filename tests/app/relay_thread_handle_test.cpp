/*
 * Tests RelayThreadHandle, which runs the relay on its own thread. Start launches it, HasStarted
 * and IsStopping report its state, RequestTerminate asks it to stop, and the Started, Terminated
 * and Notice signals must arrive on the main thread. The optional constructor callbacks, a dial-up
 * step and a modem hand-over, are checked to run on the main thread while the relay waits. Each
 * test points host 1 at a local echo SwitchPeer or enables the modem path, then polls with
 * WaitFor.
 */
#include "app/relay_thread_handle.h"

#include "relay_fixture.h"
#include "switch_peer.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Each recorded thread stays null until its signal arrives, which the tests poll for.
class RelayThreadHandleTest : public RelayTestBase, public ::testing::Test {
protected:
    // The main thread is the one owning the application object; every signal's thread is compared
    // against it.
    static QThread* MainThread() { return QCoreApplication::instance()->thread(); }

    // Records on which thread each signal of the handle arrives.
    void Watch(RelayThreadHandle& handle)
    {
        QObject::connect(&handle, &RelayThreadHandle::Started, [this] { startedOn = QThread::currentThread(); });
        QObject::connect(&handle, &RelayThreadHandle::Terminated,
                         [this] { terminatedOn = QThread::currentThread(); });
    }

    QThread* startedOn = nullptr;
    QThread* terminatedOn = nullptr;
};

TEST_F(RelayThreadHandleTest, StartAndStopAreSignalledOnTheMainThread)
{
    SwitchPeer peer(SwitchPeer::Echo());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    RelayThreadHandle handle;
    Watch(handle);
    // Start returns before the relay is up, so HasStarted is polled.
    handle.Start();
    ASSERT_TRUE(WaitFor([&] { return handle.HasStarted(); })) << NetLog();
    EXPECT_EQ(startedOn, MainThread());
    EXPECT_FALSE(handle.IsStopping());

    // IsStopping turns true as soon as termination is requested, before Terminated arrives.
    handle.RequestTerminate();
    EXPECT_TRUE(handle.IsStopping());
    ASSERT_TRUE(WaitFor([&] { return terminatedOn != nullptr; }));
    EXPECT_EQ(terminatedOn, MainThread());
}

// The dial-up request runs on the main thread while the relay waits, and
// its failure comes back to the relay as its own.
TEST_F(RelayThreadHandleTest, DialUpRunsOnTheMainThreadAndItsFailureReachesTheRelay)
{
    SwitchPeer peer(SwitchPeer::Echo());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    QThread* dialledOn = nullptr;
    // The first constructor argument is the dial-up step; here it throws, and the relay terminates
    // without ever starting.
    RelayThreadHandle handle([&] {
        dialledOn = QThread::currentThread();
        throw std::runtime_error("no modem line");
    });
    Watch(handle);
    handle.Start();
    ASSERT_TRUE(WaitFor([&] { return terminatedOn != nullptr; }));
    EXPECT_EQ(dialledOn, MainThread());
    EXPECT_FALSE(handle.HasStarted());
    EXPECT_TRUE(LogHas("EstablishDialUpConnection failed with Exception 'no modem line'")) << NetLog();
    // After the dial failure the relay never connected to the echo peer.
    EXPECT_EQ(peer.connections(), 0);
}

TEST_F(RelayThreadHandleTest, ModemHandOverRunsOnTheMainThread)
{
    // With the modem connection enabled, no host is set up; the second constructor argument takes
    // each claim, filling the response and returning true.
    SetConnectViaTapi(true);
    QThread* handedOverOn = nullptr;
    std::string handedOver;
    RelayThreadHandle handle({}, [&](const std::string& request, std::string& response) {
        handedOverOn = QThread::currentThread();
        handedOver = request;
        response = "modem response";
        return true;
    });
    Watch(handle);
    handle.Start();
    ASSERT_TRUE(WaitFor([&] { return handle.HasStarted(); })) << NetLog();
    // Sends a claim to the inbound port with TuqHeader framing; the relay passes it to the
    // hand-over callback.
    InboundClient client(inboundPort, InboundFraming::TuqHeader, false);
    client.SendClaim(Tuq12("modem"), SampleClaim());
    // The relay waits until the main thread's event loop has run the call.
    ASSERT_TRUE(WaitFor([&] { return handedOverOn != nullptr; })) << NetLog();
    EXPECT_EQ(handedOverOn, MainThread());
    EXPECT_EQ(handedOver, SampleClaim());
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply);
    // The reply carries the callback's response text.
    EXPECT_EQ(reply->data, "modem response");

    handle.RequestTerminate();
    EXPECT_TRUE(WaitFor([&] { return terminatedOn != nullptr; }));
}

// The relay's word of a refused client reaches the main thread as a notice,
// which the controller shows (standard error headless).
TEST_F(RelayThreadHandleTest, RefusedClientIsANoticeOnTheMainThread)
{
    SwitchPeer peer(SwitchPeer::Echo());
    UseHost(1, "127.0.0.1", peer.port(), 0);
    SetInboundAllowedClients("127.0.0.2");
    RelayThreadHandle handle;
    QThread* noticeOn = nullptr;
    std::string notice;
    QObject::connect(&handle, &RelayThreadHandle::Notice, [&](const std::string& sentence) {
        noticeOn = QThread::currentThread();
        notice = sentence;
    });
    handle.Start();
    ASSERT_TRUE(WaitFor([&] { return handle.HasStarted(); })) << NetLog();
    InboundClient stranger(inboundPort, InboundFraming::TuqHeader, false, "127.0.0.3");
    ASSERT_TRUE(WaitFor([&] { return noticeOn != nullptr; })) << NetLog();
    EXPECT_EQ(noticeOn, MainThread());
    EXPECT_EQ(notice, "Refused connection from 127.0.0.3: not in InboundAllowedClients.");
    handle.RequestTerminate();
}

}  // namespace

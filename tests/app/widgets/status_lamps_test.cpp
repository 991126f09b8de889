/*
 * Checks that the lamp groups of the source and switch ports follow the modem lines. Each port is
 * opened on one end of a fresh NullModemPair with a peer port on the other; the peer's DTR, the
 * bytes it sends and a break injected on the cable then drive the lamps. Lamps change through the
 * event loop, so most checks wait.
 */
#include "app/widgets/status_lamps.h"

#include "window_fixture.h"
#include "wait_for.h"

#include "ports/null_modem.h"

namespace {

// The lamps of both ports of the main window, over an in-process null-modem
// cable.
TEST_F(WindowTest, LampsFollowThePortLines)
{
    struct Case {
        const char* what;
        StatusLampGroup* lamps;
        // Held by reference: each case opens and closes the controller's own port.
        TApdWinsockPort& port;
    } cases[] = {
        {"source", window.SourceLamps(), form->Controller().Modem().SourcePort()},
        {"switch", window.SwitchLamps(), form->Controller().Switch().ApdComPort},
    };
    for (const Case& c : cases) {
        NullModemPair cable;
        TApdWinsockPort peer;
        peer.SetDevicePath(cable.PathB());
        peer.SetOpen(true);
        c.port.SetDeviceLayer(dlWin32);
        c.port.SetDevicePath(cable.PathA());
        c.port.SetOpen(true);
        // With the peer open, CTS, DSR and DCD are all expected lit.
        for (const char* lamp : {"CTS", "DSR", "DCD"})
            EXPECT_TRUE(WaitFor([&] { return c.lamps->Lamp(lamp)->Lit(); })) << c.what << " " << lamp;

        // Dropping the peer's DTR is expected to put out DSR and DCD but to leave CTS lit.
        peer.SetDTR(false);
        EXPECT_TRUE(WaitFor([&] { return !c.lamps->Lamp("DSR")->Lit() && !c.lamps->Lamp("DCD")->Lit(); }))
            << c.what;
        EXPECT_TRUE(c.lamps->Lamp("CTS")->Lit()) << c.what;

        // RXD may go out again as soon as the bytes are read.
        bool rxdLit = false;
        // Connected before the bytes are sent, so even a brief lighting of RXD is caught.
        QObject::connect(c.lamps->Lamp("RXD"), &StatusLamp::LitChanged, [&](bool lit) { rxdLit |= lit; });
        peer.PutString("claim");
        EXPECT_TRUE(WaitFor([&] { return rxdLit; })) << c.what;

        cable.InjectStatus(true, false, lsBreak);
        EXPECT_TRUE(WaitFor([&] { return c.lamps->Lamp("BRK")->Lit(); })) << c.what;
        c.port.SetOpen(false);
        // Read without waiting: CTS goes out as soon as the port is closed.
        EXPECT_FALSE(c.lamps->Lamp("CTS")->Lit()) << c.what;
    }
}

}  // namespace

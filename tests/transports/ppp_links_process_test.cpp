/*
 * Writes pppd pid files and interface flag files into DialUpWorld's run and net folders, then
 * checks how FindPppLink and DialUpDialer read them. A link whose pid has ended is not listed. A
 * live link with no interface, or with an interface whose flags lack IFF_UP (0x1), is listed but
 * not up. Only a live pid with an up interface counts as connected.
 */
#include "dialup_fixture.h"
#include "transports/dial_up_dialer.h"
#include "transports/ppp_links.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <fstream>

using Words = std::vector<std::string>;

TEST(PppLinks, OnlyLiveLinksWithAnUpInterfaceCount)
{
    TestHome home;
    DialUpWorld world(home);
    // The ended process supplies a pid whose process has already exited, for the stale case.
    QProcess ended;
    ended.start("true");
    ASSERT_TRUE(ended.waitForFinished());
    const std::string self = std::to_string(::getpid());
    struct Case {
        std::string link, pid, interface, flags;
        bool listed, up;
    } cases[] = {
        {"stale", std::to_string(ended.processId()), "ppp0", "0x10d1", false, false},
        {"dialling", self, "", "", true, false},
        {"down", self, "ppp1", "0x1090", true, false},
        {"live", self, "ppp2", "0x10d1", true, true},
    };
    for (const Case& c : cases) {
        // Each pid file holds the pid on its first line and the interface name, which may be
        // empty, on its second.
        std::ofstream(world.runDir + "/ppp-" + c.link + ".pid") << c.pid << "\n" << c.interface;
        if (!c.flags.empty()) {
            // Only cases with flags get an interface folder, so the dialling case has no interface
            // at all.
            std::filesystem::create_directories(world.netDir + "/" + c.interface);
            std::ofstream(world.netDir + "/" + c.interface + "/flags") << c.flags << "\n";
        }
    }
    std::ofstream(world.runDir + "/ppp0.pid") << self << "\n";  // pppd's interface pid file
    for (const Case& c : cases) {
        PppLink link;
        EXPECT_EQ(FindPppLink(c.link, link), c.listed) << c.link;
        EXPECT_EQ(link.up, c.up) << c.link;
    }
    DialUpDialer dialer;
    std::vector<std::string> names;
    EXPECT_EQ(dialer.ListConnections(names), 0);
    // The stale link is left out; only the links FindPppLink lists appear.
    EXPECT_EQ(names, (Words{"dialling", "down", "live"}));
    dialer.SetEntryName("live");
    // An up link reads as connected, a listed link that is not up reads as connecting, and an
    // unlisted link reads as disconnected.
    EXPECT_EQ(dialer.ConnectState(), kDialUpConnected);
    dialer.SetEntryName("dialling");
    EXPECT_EQ(dialer.ConnectState(), kDialUpConnecting);
    dialer.SetEntryName("stale");
    EXPECT_EQ(dialer.ConnectState(), kDialUpDisconnected);
}

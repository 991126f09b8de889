/*
 * Checks that releasing a modem hangs up only the pppd links whose peer entry names that device,
 * here reached through a symbolic link to /dev/null. The release returns how many links it hung
 * up, leaves links on other devices running, and logs the hang-up and a pause.
 */
#include "transports/dial_up_modem_release.h"

#include "dialup_fixture.h"
#include "wait_for.h"

#include <QFile>
#include <gtest/gtest.h>

TEST_F(DialUpTest, ModemIsFreedFromTheConnectionsOnItsDevice)
{
    const std::string link = home.path() + "/modem";
    ASSERT_TRUE(QFile::link("/dev/null", QString::fromStdString(link)));
    world.writePeer("onmodem", "/dev/null\nuser \"a\"\n");
    world.writePeer("elsewhere", "/dev/ttyS7\nuser \"b\"\n");
    OtherProgramsLink onModem("onmodem");
    OtherProgramsLink elsewhere("elsewhere");
    ASSERT_TRUE(WaitFor([&] { return world.linkUp("onmodem") && world.linkUp("elsewhere"); }));

    EXPECT_EQ(ReleaseModemFromDialUp(link), 1);
    EXPECT_FALSE(world.linkUp("onmodem"));
    EXPECT_TRUE(world.linkUp("elsewhere"));
    // A device that no peer entry names hangs up nothing and returns 0, and the other link keeps
    // running.
    EXPECT_EQ(ReleaseModemFromDialUp("/dev/ttyS9"), 0);
    EXPECT_TRUE(world.linkUp("elsewhere"));
    std::string log = Log();
    for (const char* line : {"Hanging up Dial-Up connection so associated modem can be used for TAPI claim submittal.",
                             "Dial-Up connection successfully hung up.",
                             "Pausing three seconds before allowing TAPI to dial."})
        EXPECT_TRUE(Has(log, line)) << line;
}

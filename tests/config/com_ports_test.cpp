/*
 * Checks the COM port to device mapping: the default device path, explicit mappings, which mapped
 * ports count as existing, overrides held by a named configuration, and which names
 * IsTapiDeviceInstalled accepts.
 */
#include "config/com_ports.h"
#include "config/settings.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

// COM<n> names and the serial devices they stand for.
class ModemDeviceNamesTest : public ::testing::Test {
protected:
    TestHome home;
};

TEST_F(ModemDeviceNamesTest, ComPortDevices)
{
    // With no mapping, COM5 becomes ttyS4 inside the test home's device folder.
    EXPECT_EQ(ComPortDevice(5), home.deviceDir() + "/ttyS4");
    {
        ScopedEnvironment machine;
        // With CORVANE_DEVICE_DIR unset, the default device moves to /dev.
        machine.set("CORVANE_DEVICE_DIR", std::nullopt);
        EXPECT_EQ(ComPortDevice(5), "/dev/ttyS4");
    }
    // These three give an existing device, a missing path and a regular file.
    SetComPortDevice(5, "/dev/null");
    SetComPortDevice(6, home.path() + "/no-such-device");
    const std::string regularFile = home.path() + "/plain";
    std::ofstream(regularFile) << "x";
    SetComPortDevice(7, regularFile);
    EXPECT_EQ(ComPortDevice(5), "/dev/null");

    // Only port 5 counts: a missing path and a plain file are both left out.
    std::vector<int> existing = ExistingComPorts();
    EXPECT_NE(std::find(existing.begin(), existing.end(), 5), existing.end());
    EXPECT_EQ(std::find(existing.begin(), existing.end(), 6), existing.end());
    EXPECT_EQ(std::find(existing.begin(), existing.end(), 7), existing.end());

    // A named configuration may map a port of its own.
    SetConfigName("Store2");
    // Store2 has no Ports key yet, so the unnamed configuration's mapping still applies.
    EXPECT_EQ(ComPortDevice(5), "/dev/null");
    home.writeSettings(ReadWholeFile(home.settingsFile()) +
                       "[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane\\Store2\\Ports]\n"
                       "\"COM5\"=\"/dev/zero\"\n");
    // Once Store2 maps COM5 itself, that mapping wins over the unnamed one.
    EXPECT_EQ(ComPortDevice(5), "/dev/zero");
    SetConfigName("");
    // With the name dropped, the unnamed mapping is back.
    EXPECT_EQ(ComPortDevice(5), "/dev/null");
}

TEST_F(ModemDeviceNamesTest, TapiDeviceInstalled)
{
    SetComPortDevice(3, "/dev/null");
    SetComPortDevice(4, home.path() + "/gone");
    const struct {
        std::string name;
        bool installed;
    } cases[] = {
        {"COM3", true},  {"/dev/null", true},    {"COM4", false}, {"com3", false},
        {"/dev/NULL", false}, {"dev/null", false}, {"", false},     {"COM", false},
        {"COM3x", false}, {home.path(), false},
    };
    // Matching is exact and case-sensitive: lowercase, a trailing character, a bare "COM", a
    // relative path, an empty name and a folder are all rejected.
    for (const auto& c : cases)
        EXPECT_EQ(IsTapiDeviceInstalled(c.name), c.installed) << c.name;
}

}  // namespace

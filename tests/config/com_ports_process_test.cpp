/*
 * Uses a real pseudo-terminal to check that ModemDeviceNames lists a mapped COM port only when its
 * device exists. It also checks that ModemDevicePath maps a COM name to its device and passes any
 * other path through unchanged.
 */
#include "config/com_ports.h"
#include "config/settings.h"
#include "pty_pair.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(ModemDeviceNamesTest, MappedComPortsWhoseDeviceExistsAreListed)
{
    TestHome home;
    PtyPair ptys;
    ASSERT_TRUE(ptys.Ready());
    SetComPortDevice(5, ptys.PathA());
    // COM6 is mapped to a path that is never created, so it must be left out of the list.
    SetComPortDevice(6, home.path() + "/gone");
    std::vector<std::string> names = ModemDeviceNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "COM5"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "COM6"), names.end());
    EXPECT_EQ(ModemDevicePath("COM5"), ptys.PathA());
    EXPECT_EQ(ModemDevicePath("/dev/ttyUSB0"), "/dev/ttyUSB0");
}

}  // namespace

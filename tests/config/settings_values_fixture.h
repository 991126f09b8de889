/*
 * Shared by the value tests. The three key headers name the main configuration's key and its
 * serial and network subkeys. Store puts a REGEDIT4 header first and replaces the whole file, and
 * TearDown resets the configuration name and both host providers.
 */
#pragma once
// Settings read from a file a test writes, in a private home.

#include "config/host_identity.h"
#include "config/settings.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <string>

inline const std::string kMainKey = "[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane]\n";
inline const std::string kSerialKey =
    "[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane\\InputSerialPort]\n";
inline const std::string kNetworkKey = "[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane\\Network]\n";

class SettingsValues : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetConfigName("");
        SetHostNameProvider(nullptr);
        SetLocalAddressProvider(nullptr);
    }
    void Store(const std::string& body) { home.writeSettings("REGEDIT4\n\n" + body); }

    TestHome home;
};

/*
 * Exercises the typed getters and setters of single settings against a file prepared with the
 * SettingsValues fixture's Store, kMainKey and kSerialKey. Each test checks how a stored type is
 * read, what type a write leaves in the file, or which stored types are rejected.
 */
#include "config/settings_access.h"

#include "settings_values_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The read and write rules of each value type, seen through the settings
// that are stored in it.
TEST_F(SettingsValues, IntegerStoredAsTextStaysText)
{
    // A value already stored as text stays text when rewritten.
    Store(kMainKey + "\"OutboundPort1A\"=\"6105\"\n");
    SetOutboundPort1A(6106);
    EXPECT_EQ(GetOutboundPort1A(), 6106);
    std::string text = ReadWholeFile(home.settingsFile());
    EXPECT_NE(text.find("\"OutboundPort1A\"=\"6106\""), std::string::npos) << text;
    // With nothing stored for OutboundPort1B, the same kind of write produces a dword instead.
    SetOutboundPort1B(6107);
    EXPECT_NE(ReadWholeFile(home.settingsFile()).find("\"OutboundPort1B\"=dword:000017db"),
              std::string::npos);
}

TEST_F(SettingsValues, BooleanReadRules)
{
    const struct {
        const char* stored;
        bool expected;
    } cases[] = {
        {"dword:00000001", true}, {"dword:00000000", false}, {"\"1\"", true},
        {"\"0\"", false},         {"\"yes\"", true},         {"\"-3\"", true},
    };
    // For EnqHalfSecDelay every stored text other than "0" reads as true, even "yes" and "-3".
    for (const auto& c : cases) {
        Store(kSerialKey + "\"EnqHalfSecDelay\"=" + c.stored + "\n");
        EXPECT_EQ(GetEnqHalfSecDelay(), c.expected) << c.stored;
    }
    // The same text "yes" reads as false for EnableDebugMessages.
    Store(kMainKey + "\"EnableDebugMessages\"=\"yes\"\n");
    EXPECT_FALSE(GetEnableDebugMessages());
}

TEST_F(SettingsValues, BooleansAreWrittenAsZeroOrOneText)
{
    // Booleans go to the file as the text "1" or "0", not as dwords.
    SetEnableDebugMessages(true);
    SetVisa2(false);
    std::string text = ReadWholeFile(home.settingsFile());
    EXPECT_NE(text.find("\"EnableDebugMessages\"=\"1\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"Visa2\"=\"0\""), std::string::npos) << text;
    EXPECT_TRUE(GetEnableDebugMessages());
    EXPECT_FALSE(GetVisa2());
}

TEST_F(SettingsValues, RealIsAnEightByteDouble)
{
    Store(kSerialKey + "\"SPEnqPause\"=hex:00,00,00,00,00,00,f8,3f\n");
    EXPECT_DOUBLE_EQ(GetSPEnqPause(), 1.5);
    // The written value is matched byte for byte against the expected eight hex bytes.
    SetSPEnqPause(0.25);
    EXPECT_NE(ReadWholeFile(home.settingsFile()).find("\"SPEnqPause\"=hex:00,00,00,00,00,00,d0,3f"),
              std::string::npos);
    EXPECT_DOUBLE_EQ(GetSPEnqPause(), 0.25);
}

TEST_F(SettingsValues, WrongTypesAreInvalidData)
{
    const struct {
        std::string body;
        std::function<void()> read;
        const char* name;
    } cases[] = {
        {kMainKey + "\"ClaimFileRetries\"=hex:01,02", [] { GetClaimFileRetries(); },
         "ClaimFileRetries"},
        {kMainKey + "\"SystemID\"=dword:00000001", [] { GetSystemID(); }, "SystemID"},
        {kMainKey + "\"DebugFileName\"=hex(2):43,00,00,00", [] { GetDebugFileName(); },
         "DebugFileName"},
        {kSerialKey + "\"SPEnqPause\"=\"0.5\"", [] { GetSPEnqPause(); }, "SPEnqPause"},
        {kSerialKey + "\"SPEnqPause\"=hex:00,00,00,00", [] { GetSPEnqPause(); }, "SPEnqPause"},
        {kMainKey + "\"Visible\"=hex:01", [] { GetVisible(); }, "Visible"},
    };
    // Each row stores a type the setting cannot take: bytes for an integer, a dword for text,
    // hex(2) for a file name, text or four bytes for a real, and bytes for a boolean. Every read
    // must throw an error naming the setting.
    for (const auto& c : cases) {
        Store(c.body + "\n");
        try {
            c.read();
            ADD_FAILURE() << "no error for " << c.body;
        } catch (const SettingsError& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Invalid data type for '") + c.name + "'");
        }
    }
}

}  // namespace

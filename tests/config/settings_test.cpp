/*
 * Exercises the settings getters and setters against files the SettingsValues fixture writes. It
 * covers defaults when nothing is stored, the keys a configuration name selects, keys and names
 * compared without case, and integer parsing and ranges. It also covers values derived from older
 * settings or from the host name, the data source helpers and the binary TAPI block. Each Store
 * replaces the file, so each case reads only its own body.
 */
#include "config/host_identity.h"
#include "config/settings.h"
#include "settings_values_fixture.h"
#include "test_env.h"

#include <gtest/gtest.h>

namespace {

TEST_F(SettingsValues, MissingFileGivesDefaults)
{
    // With no file, every getter falls back; the paths are built under the test home's TuqData
    // folder.
    EXPECT_EQ(GetDataSourceType(), "File");
    EXPECT_EQ(GetResponseFileExtension(), ".rsp");
    EXPECT_EQ(GetClaimFileRetries(), 3);
    EXPECT_EQ(GetClaimFileRetryDelay(), 5);
    EXPECT_EQ(GetDebugFileName(), home.path() + "/TuqData/TuqLog.txt");
    EXPECT_EQ(GetNetworkDebugFileName(), home.path() + "/TuqData/TuqNetLog.txt");
    EXPECT_EQ(GetClaimFileMask(), home.path() + "/TuqData/*.clm");
    EXPECT_EQ(GetInboundSocketFormat(), 2);
    EXPECT_EQ(GetOutboundHostName1(), "claims.tuqnetwork.example");
    EXPECT_EQ(GetOutboundHostName2(), "192.0.2.10");
    EXPECT_EQ(GetOutboundHostName3(), "198.51.100.10");
    EXPECT_EQ(GetOutboundPort2A(), 6101);
    EXPECT_EQ(GetOutboundPort3B(), 6102);
    EXPECT_EQ(GetPhoneNumber(), "555-0100");
    EXPECT_EQ(GetBaud(), 19200);
    EXPECT_EQ(GetXOnChar(), 17);
    EXPECT_EQ(GetXOffChar(), 19);
    EXPECT_TRUE(GetEnqHalfSecDelay());
    EXPECT_DOUBLE_EQ(GetSPEnqPause(), 0.5);
    EXPECT_EQ(GetNetConnectType(), 1);
    // GetWidth takes its own fallback and returns it unchanged when nothing is stored.
    EXPECT_EQ(GetWidth(640), 640);
    EXPECT_EQ(GetPharmacyConfig(), 0);
    // A getter that falls back stores nothing.
    EXPECT_FALSE(ValueExists(SettingsSection::Main, "DataSourceType"));
}

TEST_F(SettingsValues, ConfigNameSelectsItsOwnKeys)
{
    // The main and Store2 keys hold different values for the same names, both in the key and in
    // its serial subkey, so the answers show which key was read.
    Store(kMainKey + "\"ClaimFileRetries\"=dword:00000001\n\n" + kSerialKey +
          "\"Baud\"=dword:00002580\n\n"
          "[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane\\Store2]\n"
          "\"ClaimFileRetries\"=dword:00000002\n\n"
          "[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane\\Store2\\InputSerialPort]\n"
          "\"Baud\"=dword:00000960\n");
    EXPECT_EQ(GetClaimFileRetries(), 1);
    EXPECT_EQ(GetBaud(), 9600);
    SetConfigName("Store2");
    EXPECT_EQ(GetConfigName(), "Store2");
    EXPECT_EQ(GetClaimFileRetries(), 2);
    EXPECT_EQ(GetBaud(), 2400);
}

TEST_F(SettingsValues, SettersWriteUnderTheNamedConfiguration)
{
    SetConfigName("Store2");
    SetClaimFileRetries(7);
    SetDialUpUser("anna");
    SetParity(2);
    std::string text = ReadWholeFile(home.settingsFile());
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane\\Store2]\n"
                        "\"ClaimFileRetries\"=dword:00000007\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane\\Store2\\Network]\n"
                        "\"DialUpUser\"=\"anna\"\n"),
              std::string::npos)
        << text;
    // Parity goes to the InputSerialPort subkey of Store2.
    EXPECT_NE(text.find("Corvane\\Store2\\InputSerialPort]\n\"Parity\"=dword:00000002"),
              std::string::npos);
    // Back in the unnamed configuration, the value written under Store2 is not seen, and the
    // default 3 returns.
    SetConfigName("");
    EXPECT_EQ(GetClaimFileRetries(), 3);
}

TEST_F(SettingsValues, KeysAndNamesCompareWithoutCase)
{
    // Key and value names in any case, with the value stored as text rather than a dword, still
    // read as the number.
    Store("[hkey_current_user\\SOFTWARE\\tuq network\\corvane]\n\"claimfileretries\"=\"9\"\n");
    EXPECT_EQ(GetClaimFileRetries(), 9);
    EXPECT_TRUE(ValueExists(SettingsSection::Main, "CLAIMFILERETRIES"));
    SetClaimFileRetries(4);
    EXPECT_EQ(GetClaimFileRetries(), 4);
    // The setter keeps the name as it was stored, in lower case, and keeps the text form.
    EXPECT_NE(ReadWholeFile(home.settingsFile()).find("\"claimfileretries\"=\"4\""),
              std::string::npos);
}

TEST_F(SettingsValues, EmptyTextIsKeptNotDefaulted)
{
    Store(kMainKey + "\"ResponseFileExtension\"=\"\"\n");
    // A stored empty string comes back as it is, not replaced by ".rsp".
    EXPECT_EQ(GetResponseFileExtension(), "");
}

struct IntCase {
    const char* stored;
    int (*getter)();
    int expected;
};

// Used through IntCase's function pointer in the Network key cases.
int NetConnectType() { return GetNetConnectType(); }

TEST_F(SettingsValues, IntegerReadRulesAndRanges)
{
    // Ports outside 0 to 65535 read as 0, as with 70000, ffffffff and 65536. InboundSocketFormat 9
    // falls back to 2, while 0 is kept. A timeout of ffffffff or a negative one gives the default
    // (60, 6 or 15), while 0 is kept. Text that is not a number gives the default, and spaces
    // around a number are ignored. PharmacyConfig keeps 7 but reads 8 as 0. Left is signed, so
    // ffffff9c reads as -100. LogClaimData reads both 3 and ffffffff as 1.
    const IntCase cases[] = {
        {"\"InboundPort\"=dword:00011170", GetInboundPort, 0},  // 70000
        {"\"InboundPort\"=dword:ffffffff", GetInboundPort, 0},
        {"\"InboundPort\"=\"65535\"", GetInboundPort, 65535},
        {"\"InboundSocketFormat\"=dword:00000009", GetInboundSocketFormat, 2},
        {"\"InboundSocketFormat\"=dword:00000000", GetInboundSocketFormat, 0},
        {"\"OutboundOverallTimeout\"=dword:ffffffff", GetOutboundOverallTimeout, 60},
        {"\"OutboundConnectTimeout\"=\"-5\"", GetOutboundConnectTimeout, 6},
        {"\"OutboundWriteTimeout\"=dword:00000000", GetOutboundWriteTimeout, 0},
        {"\"InboundIdleTimeout\"=dword:fffffffe", GetInboundIdleTimeout, 15},
        {"\"OutboundPort1A\"=\"6105\"", GetOutboundPort1A, 6105},
        {"\"OutboundPort2B\"=dword:00010000", GetOutboundPort2B, 0},
        {"\"ClaimFileRetries\"=\"many\"", GetClaimFileRetries, 3},
        {"\"ClaimFileRetries\"=\" 12 \"", GetClaimFileRetries, 12},
        {"\"PharmacyConfig\"=dword:00000008", GetPharmacyConfig, 0},
        {"\"PharmacyConfig\"=dword:00000007", GetPharmacyConfig, 7},
        {"\"Left\"=dword:ffffff9c", GetLeft, -100},
        {"\"LogClaimData\"=dword:00000002", GetLogClaimData, 2},
        {"\"LogClaimData\"=dword:00000003", GetLogClaimData, 1},
        {"\"LogClaimData\"=dword:ffffffff", GetLogClaimData, 1},
    };
    for (const IntCase& c : cases) {
        Store(kMainKey + c.stored + "\n");
        EXPECT_EQ(c.getter(), c.expected) << c.stored;
    }
    // NetConnectType lives in the Network subkey: 5 reads as 0, while 2 and the text "1" are kept.
    const IntCase networkCases[] = {
        {"\"NetConnectType\"=dword:00000005", NetConnectType, 0},
        {"\"NetConnectType\"=dword:00000002", NetConnectType, 2},
        {"\"NetConnectType\"=\"1\"", NetConnectType, 1},
    };
    for (const IntCase& c : networkCases) {
        Store(kNetworkKey + c.stored + "\n");
        EXPECT_EQ(c.getter(), c.expected) << c.stored;
    }
}

TEST_F(SettingsValues, ClaimFileMaskFromLegacyFolder)
{
    // The folder gets "*.clm" appended, with "/" added unless it already ends in a separator. Each
    // doubled backslash in the file reads as one. So "C:\Claims" gets "/", "C:\Claims\" keeps its
    // backslash, and a bare "C:" gets no separator.
    const struct {
        const char* folder;
        const char* mask;
    } cases[] = {
        {"/srv/claims", "/srv/claims/*.clm"},
        {"/srv/claims/", "/srv/claims/*.clm"},
        {"C:\\\\Claims", "C:\\Claims/*.clm"},
        {"C:\\\\Claims\\\\", "C:\\Claims\\*.clm"},
        {"C:", "C:*.clm"},
    };
    for (const auto& c : cases) {
        Store(kMainKey + "\"ClaimDataDirectory\"=\"" + c.folder + "\"\n");
        EXPECT_EQ(GetClaimFileMask(), c.mask) << c.folder;
    }
    // An empty folder falls back to the default mask under the home.
    Store(kMainKey + "\"ClaimDataDirectory\"=\"\"\n");
    EXPECT_EQ(GetClaimFileMask(), home.path() + "/TuqData/*.clm");
    // A stored ClaimFileMask wins over the older folder setting.
    Store(kMainKey + "\"ClaimDataDirectory\"=\"/srv/old\"\n\"ClaimFileMask\"=\"/srv/new/*.txt\"\n");
    EXPECT_EQ(GetClaimFileMask(), "/srv/new/*.txt");
}

TEST_F(SettingsValues, PharmacyConfigFromLegacyFlag)
{
    // With no PharmacyConfig stored, the serial key's older flag gives 1 or 0; once PharmacyConfig
    // is stored, even as 0, the flag is ignored.
    Store(kSerialKey + "\"Is3PMXenixSystem\"=\"1\"\n");
    EXPECT_EQ(GetPharmacyConfig(), 1);
    Store(kSerialKey + "\"Is3PMXenixSystem\"=\"0\"\n");
    EXPECT_EQ(GetPharmacyConfig(), 0);
    Store(kMainKey + "\"PharmacyConfig\"=dword:00000004\n\n" + kSerialKey +
          "\"Is3PMXenixSystem\"=\"1\"\n");
    EXPECT_EQ(GetPharmacyConfig(), 4);
    Store(kMainKey + "\"PharmacyConfig\"=dword:00000000\n\n" + kSerialKey +
          "\"Is3PMXenixSystem\"=\"1\"\n");
    EXPECT_EQ(GetPharmacyConfig(), 0);
}

TEST_F(SettingsValues, HostNameDefaults)
{
    // The inbound default is the host name, unless the name is all digits or absent; then the
    // local address is used, or localhost when the address is empty. SystemID comes from the host
    // name in upper case: "pharmacy-server-01" gives PHARMACY, "lab/box" gives BOX and "till\"
    // gives TILL. A numeric name stays as it is, and no name or an empty one gives empty text.
    const struct {
        std::optional<std::string> host;
        std::string address;
        std::string inbound;
        std::string systemId;
    } cases[] = {
        {"pharmacy-server-01", "10.1.2.3", "pharmacy-server-01", "PHARMACY"},
        {"12345", "10.1.2.3", "10.1.2.3", "12345"},
        {"12345", "", "localhost", "12345"},
        {std::nullopt, "10.1.2.3", "10.1.2.3", ""},
        {"", "", "localhost", ""},
        {"lab/box", "10.0.0.1", "lab/box", "BOX"},
        {"till\\", "10.0.0.1", "till\\", "TILL"},
        {"front", "10.0.0.1", "front", "FRONT"},
    };
    for (const auto& c : cases) {
        // Both lambdas capture c by reference; each provider is replaced on the next pass and
        // cleared in TearDown.
        SetHostNameProvider([&] { return c.host; });
        SetLocalAddressProvider([&] { return c.address; });
        EXPECT_EQ(GetInboundHostName(), c.inbound) << c.host.value_or("(none)");
        EXPECT_EQ(GetSystemID(), c.systemId) << c.host.value_or("(none)");
    }
    // Stored values win over anything derived from the host.
    Store(kMainKey + "\"InboundHostName\"=\"relay.local\"\n\"SystemID\"=\"STORE9\"\n");
    EXPECT_EQ(GetInboundHostName(), "relay.local");
    EXPECT_EQ(GetSystemID(), "STORE9");
}

TEST_F(SettingsValues, DataSourceTypeSelection)
{
    // The helpers store their own spellings, while SetDataSourceType takes "socketport" in lower
    // case and IsDataSourceSocketPort still matches it.
    SetDataSourceSerialPort();
    EXPECT_EQ(GetDataSourceType(), "SerialPort");
    EXPECT_TRUE(IsDataSourceSerialPort());
    EXPECT_FALSE(IsDataSourceFile());
    SetDataSourceType("socketport");
    EXPECT_TRUE(IsDataSourceSocketPort());
    SetDataSourceFile();
    EXPECT_TRUE(IsDataSourceFile());
    // After clearing, the type reads as empty rather than the default "File", and no helper
    // matches.
    ClearDataSourceType();
    EXPECT_EQ(GetDataSourceType(), "");
    EXPECT_FALSE(IsDataSourceFile() || IsDataSourceSerialPort() || IsDataSourceSocketPort());
}

TEST_F(SettingsValues, TapiConfigRoundTripAndDelete)
{
    // With nothing stored, the block has size 0 and all 1024 bytes are zero.
    TapiConfigBlock absent = ReadTapiConfig();
    EXPECT_EQ(absent.size, 0u);
    EXPECT_EQ(absent.data, (std::array<uint8_t, 1024>{}));

    TapiConfigBlock block;
    block.size = 300;
    for (uint32_t i = 0; i < block.size; ++i)
        block.data[i] = static_cast<uint8_t>(i * 7);
    block.data[600] = 0xEE;  // beyond size: not stored
    // Only the first size bytes are written, so byte 600 reads back as 0.
    WriteTapiConfig(block);
    TapiConfigBlock read = ReadTapiConfig();
    EXPECT_EQ(read.size, 300u);
    EXPECT_TRUE(std::equal(read.data.begin(), read.data.begin() + 300, block.data.begin()));
    EXPECT_EQ(read.data[600], 0);

    // Deleting removes the value itself, and a later read gives the empty block again.
    DeleteTapiConfig();
    EXPECT_FALSE(ValueExists(SettingsSection::Main, "TapiConfig"));
    EXPECT_EQ(ReadTapiConfig().size, 0u);

    // One byte more than the 1024-byte buffer is refused with SettingsError.
    block.size = 1025;
    EXPECT_THROW(WriteTapiConfig(block), SettingsError);
}

TEST_F(SettingsValues, OversizedTapiConfigIsInvalidData)
{
    // Builds 1025 zero bytes, comma-separated, as a hex value one byte longer than the block can
    // hold.
    std::string bytes;
    for (int i = 0; i < 1025; ++i)
        bytes += i ? ",00" : "00";
    Store(kMainKey + "\"TapiConfig\"=hex:" + bytes + "\n");
    EXPECT_THROW(ReadTapiConfig(), SettingsError);
}

TEST_F(SettingsValues, TextWithLineBreakIsRefused)
{
    // The setter throws on a line break, and the earlier value stays stored.
    SetDialUpPwd("before");
    EXPECT_THROW(SetDialUpPwd("two\nlines"), SettingsError);
    EXPECT_EQ(GetDialUpPwd(), "before");
}

}  // namespace

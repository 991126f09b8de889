/*
 * Runs each settings predicate over small settings files, changing one condition at a time. Check
 * writes each case's body after a REGEDIT4 header into the test home, then compares the
 * predicate's answer with the expected one and reports the body on a mismatch. The string
 * constants are pieces of keys and values that the cases join together. Where the same name
 * appears twice, the later value is the one that counts, as the cases with an empty SSL password
 * show.
 */
#include "config/com_ports.h"
#include "config/settings.h"
#include "config/settings_predicates.h"
#include "test_env.h"

#include <QDir>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// The main key header; the Network and InputSerialPort subkeys below hold NetConnectType and
// ComNumber.
const std::string kMainKey = "[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane]\n";
const std::string kNetworkKey = "[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane\\Network]\n";
const std::string kSerialKey =
    "[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane\\InputSerialPort]\n";

// Enables outbound host 1 and gives it a name.
const std::string kHost1 = "\"EnableNetwork1\"=\"1\"\n\"OutboundHostName1\"=\"switch\"\n";
const std::string kTwofish = "\"EnableOutboundTwofishSecurity\"=\"1\"\n";
const std::string kSsl = "\"EnableOutboundSSLCommunications\"=\"1\"\n"
                         "\"SSLCertificateFileName\"=\"c.pem\"\n\"SSLCAFileName\"=\"ca.pem\"\n"
                         "\"SSLClientPassword\"=\"pw\"\n";
const std::string kInbound = "\"InboundHostName\"=\"127.0.0.1\"\n\"InboundPort\"=dword:00001f90\n";

// One settings body and the answer the predicate must give for it.
struct Case {
    std::string body;
    bool expected;
};

class SettingsPredicates : public ::testing::Test {
protected:
    // Each call replaces the whole file, so cases never see each other's values.
    void Store(const std::string& body) { home.writeSettings("REGEDIT4\n\n" + body); }
    // Takes a plain function pointer, so each predicate tested here takes no arguments.
    void Check(const Case* cases, size_t count, bool (*predicate)())
    {
        for (size_t i = 0; i < count; ++i) {
            Store(cases[i].body);
            EXPECT_EQ(predicate(), cases[i].expected) << cases[i].body;
        }
    }

    TestHome home;
};

TEST_F(SettingsPredicates, OutboundNetwork)
{
    // No file fails. A named host also needs SSL or Twofish. SSL with an empty password fails even
    // with Twofish on, and so does an empty host name. Both ports of host 1 set to zero fails, but
    // one zero port still passes. Host 3 needs only enabling, since it has a default host. A named
    // host that is not enabled fails.
    const Case cases[] = {
        {"", false},
        {kMainKey + kHost1, false},  // neither SSL nor Twofish
        {kMainKey + kHost1 + kTwofish, true},
        {kMainKey + kHost1 + kSsl, true},
        {kMainKey + kHost1 + kSsl + "\"SSLClientPassword\"=\"\"\n" + kTwofish, false},
        {kMainKey + "\"EnableNetwork1\"=\"1\"\n\"OutboundHostName1\"=\"\"\n" + kTwofish, false},
        {kMainKey + kHost1 + "\"OutboundPort1A\"=dword:0\n\"OutboundPort1B\"=dword:0\n" + kTwofish,
         false},
        {kMainKey + kHost1 + "\"OutboundPort1A\"=dword:0\n" + kTwofish, true},
        {kMainKey + "\"EnableNetwork3\"=\"1\"\n" + kTwofish, true},  // default host 3
        {kMainKey + "\"OutboundHostName1\"=\"switch\"\n" + kTwofish, false},
    };
    Check(cases, std::size(cases), IsOutboundNetworkConfigured);
}

// A credential of systemd gives the key's password the file leaves empty.
TEST_F(SettingsPredicates, OutboundNetworkWithTheKeyPasswordAsACredential)
{
    ScopedEnvironment environment;
    const std::string folder = home.path() + "/credentials";
    QDir().mkpath(QString::fromStdString(folder));
    environment.set("CREDENTIALS_DIRECTORY", folder);
    const std::string withoutPassword = kMainKey + kHost1 + kSsl + "\"SSLClientPassword\"=\"\"\n";
    const Case before[] = {{withoutPassword, false}};
    Check(before, std::size(before), IsOutboundNetworkConfigured);
    // Writing the credential afterwards turns the same file's answer from false to true, and the
    // file that stores "pw" stays true.
    std::ofstream(folder + "/SSLClientPassword") << "pw\n";
    const Case after[] = {{withoutPassword, true}, {kMainKey + kHost1 + kSsl, true}};
    Check(after, std::size(after), IsOutboundNetworkConfigured);
}

TEST_F(SettingsPredicates, InboundSocketAndDialUp)
{
    // The host may be left out, since it defaults to this computer, but a stored empty host or a
    // missing port fails.
    const Case inbound[] = {
        {kMainKey + kInbound, true},
        {kMainKey + "\"InboundHostName\"=\"\"\n\"InboundPort\"=dword:00001f90\n", false},
        {kMainKey + "\"InboundHostName\"=\"h\"\n", false},
        {kMainKey + "\"InboundPort\"=dword:00001f90\n", true},  // host defaults to this computer
    };
    Check(inbound, std::size(inbound), IsInboundSocketConfigured);

    // Dial-up needs both EnableNetwork2 in the main key and NetConnectType 2 in the Network
    // subkey.
    const Case dialUp[] = {
        {kMainKey + "\"EnableNetwork2\"=\"1\"\n\n" + kNetworkKey + "\"NetConnectType\"=dword:2\n",
         true},
        {kNetworkKey + "\"NetConnectType\"=dword:2\n", false},
        {kMainKey + "\"EnableNetwork2\"=\"1\"\n", false},
    };
    Check(dialUp, std::size(dialUp), IsDialUpSelected);
}

TEST_F(SettingsPredicates, ConnectionConfigured)
{
    // A complete outbound and inbound network setup.
    const std::string network = kMainKey + kHost1 + kTwofish + kInbound;
    const std::string modem = "\"ConnectViaTapi\"=\"1\"\n\"TapiDeviceName\"=\"/dev/null\"\n";
    // NetConnectType 0 in the Network key turns the network path off. The modem path needs
    // ConnectViaTapi 1, a device that exists and a phone number that is not empty, and the last
    // case passes on the modem alone.
    const Case cases[] = {
        {network, true},
        {network + "\n" + kNetworkKey + "\"NetConnectType\"=dword:2\n", true},
        {network + "\n" + kNetworkKey + "\"NetConnectType\"=dword:0\n", false},
        {kMainKey + kHost1 + kTwofish, false},  // no inbound port for the relay
        {kMainKey + modem, true},
        {kMainKey + modem + "\"PhoneNumber\"=\"\"\n", false},
        {kMainKey + "\"ConnectViaTapi\"=\"1\"\n\"TapiDeviceName\"=\"/dev/no-such-modem\"\n", false},
        {kMainKey + "\"ConnectViaTapi\"=\"0\"\n\"TapiDeviceName\"=\"/dev/null\"\n", false},
        {kMainKey + kHost1 + kTwofish + modem + "\n" + kNetworkKey + "\"NetConnectType\"=dword:0\n",
         true},
    };
    Check(cases, std::size(cases), IsConnectionConfigured);
}

TEST_F(SettingsPredicates, DataSourceConfigured)
{
    // No file passes, since the default source is files with a default mask, while an empty mask
    // fails. A serial source without ComNumber fails, a socket source needs the inbound settings,
    // and Modem or an empty type fails.
    const Case cases[] = {
        {"", true},  // file source with the default mask
        {kMainKey + "\"ClaimFileMask\"=\"\"\n", false},
        {kMainKey + "\"DataSourceType\"=\"serialport\"\n", false},
        {kMainKey + "\"DataSourceType\"=\"SerialPort\"\n\n" + kSerialKey +
             "\"ComNumber\"=dword:2\n",
         true},
        {kMainKey + "\"DataSourceType\"=\"SocketPort\"\n", false},
        {kMainKey + "\"DataSourceType\"=\"SocketPort\"\n" + kInbound, true},
        {kMainKey + "\"DataSourceType\"=\"Modem\"\n", false},
        {kMainKey + "\"DataSourceType\"=\"\"\n", false},
    };
    Check(cases, std::size(cases), IsDataSourceConfigured);
}

}  // namespace

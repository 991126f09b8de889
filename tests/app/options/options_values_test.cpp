/*
 * Exercises the round trip between stored settings and the Options dialog's values. Each test
 * writes a settings file into a throwaway home through OptionsSettings and calls
 * LoadOptionsValues. It may then edit fields of the returned OptionsValues as a user would, calls
 * SaveOptionsValues, and reads the results back through the settings getters. The cases fix how
 * empty or out-of-range input is replaced, how the inbound format list index maps to stored
 * numbers, and which dial-up values a load shows and a save keeps. They also fix that loading
 * leaves the file untouched unless a stored modem is gone.
 */
#include "app/options/options_values.h"
#include "config/settings.h"
#include "config/settings_access.h"
#include "options_settings.h"

#include <QTcpServer>
#include <fstream>
#include <gtest/gtest.h>

TEST(OptionsValuesTest, BaudRateShownWhenListedElse19200)
{
    // Each pair is the stored baud rate and the rate the dialog shows; 14400 and 0 are not listed
    // rates, so both show as 19200, while listed rates such as 300 pass through unchanged.
    const std::pair<int, int> cases[] = {{300, 300}, {115200, 115200}, {57600, 57600}, {14400, 19200}, {0, 19200}};
    for (const auto& [stored, shown] : cases) {
        SCOPED_TRACE(stored);
        // A fresh TestHome per case keeps one stored rate from leaking into the next.
        TestHome home;
        OptionsSettings settings(home);
        settings.serial["Baud"] = Dword(stored);
        settings.Write(home);
        OptionsValues values = LoadOptionsValues(LoadPurpose::Dialog);
        EXPECT_EQ(values.baud, shown);
        // Saving the shown value checks that the substitution is persisted and not only displayed:
        // after the save GetBaud returns 19200 for an unlisted rate.
        SaveOptionsValues(values);
        EXPECT_EQ(GetBaud(), shown);
    }
}

TEST(OptionsValuesTest, EnqPauseShownWithOneDecimalAndSavedSo)
{
    TestHome home;
    OptionsSettings settings(home);
    settings.Write(home);
    // Set after Write so the stored pause has two decimals; the dialog shows it rounded to one
    // decimal, "0.3", and saving writes back 0.3 rather than the original 0.25.
    SetSPEnqPause(0.25);
    OptionsValues values = LoadOptionsValues(LoadPurpose::Dialog);
    EXPECT_EQ(values.enqPause, "0.3");
    SaveOptionsValues(values);
    EXPECT_DOUBLE_EQ(GetSPEnqPause(), 0.3);

    // An emptied edit box is not stored as zero: saving it gives 0.5.
    values.enqPause = "";
    SaveOptionsValues(values);
    EXPECT_DOUBLE_EQ(GetSPEnqPause(), 0.5);
}

TEST(OptionsValuesTest, NumbersSavedByTheirRules)
{
    // One row per edit: the member pointer picks which OptionsValues string is overwritten with
    // typed, and stored names the getter whose result must equal expected after the save.
    struct Case {
        const char* name;
        std::string OptionsValues::*edit;
        std::string typed;
        int (*stored)();
        int expected;
    };
    // The rows show each field has its own rule: a negative claim retry delay becomes 10 but 0 is
    // kept, zero or empty attempt counts become 3, and an empty reply timeout becomes 30. An empty
    // idle timeout or status port, an unparsable XOn character and a port above 65535 all store 0.
    // The leading space in " 7" is accepted.
    const Case cases[] = {
        {"pasted -5 as claim retry delay", &OptionsValues::claimFileRetryDelay, "-5", GetClaimFileRetryDelay, 10},
        {"claim retry delay 0", &OptionsValues::claimFileRetryDelay, "0", GetClaimFileRetryDelay, 0},
        {"claim retries 0", &OptionsValues::claimFileRetries, "0", GetClaimFileRetries, 3},
        {"claim retries 7", &OptionsValues::claimFileRetries, "7", GetClaimFileRetries, 7},
        {"response attempts empty", &OptionsValues::spClientRetries, "", GetSPClientRetries, 3},
        {"dial attempts 0", &OptionsValues::tapiRetries, "0", GetTapiRetries, 3},
        {"dial retry delay -2", &OptionsValues::tapiRetryDelay, "-2", GetTapiRetryDelay, 1},
        {"reply timeout empty", &OptionsValues::tapiReplyTimeout, "", GetTapiReplyTimeout, 30},
        {"xon that does not parse", &OptionsValues::xonChar, "1x", GetXOnChar, 0},
        {"idle timeout empty", &OptionsValues::idleTimeout, "", GetInboundIdleTimeout, 0},
        {"status port 9464", &OptionsValues::statusPort, "9464", GetStatusPort, 9464},
        {"status port empty", &OptionsValues::statusPort, "", GetStatusPort, 0},
        {"status port past the last", &OptionsValues::statusPort, "70000", GetStatusPort, 0},
        {"log days empty", &OptionsValues::logKeepDays, "", GetLogKeepDays, 30},
        {"log days 0", &OptionsValues::logKeepDays, "0", GetLogKeepDays, 0},
        {"log days 7", &OptionsValues::logKeepDays, " 7", GetLogKeepDays, 7},
    };
    // All rows share one home; each iteration reloads what the previous save left, so a row
    // changes only the field it edits.
    TestHome home;
    OptionsSettings settings(home);
    settings.Write(home);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OptionsValues values = LoadOptionsValues(LoadPurpose::Dialog);
        // Assigns through the member pointer, as the dialog's edit box would set that one field.
        values.*c.edit = c.typed;
        SaveOptionsValues(values);
        EXPECT_EQ(c.stored(), c.expected);
    }
}

TEST(OptionsValuesTest, InboundFormatListAndTheMainWindowsLink)
{
    // Pairs of stored format number and list index: the list order differs from the stored
    // numbers, so 2 sits at index 0 and 0 at index 1, while 3 maps to itself; both directions are
    // checked.
    const std::pair<int, int> storedToIndex[] = {{0, 1}, {1, 2}, {2, 0}, {3, 3}};
    for (const auto& [stored, index] : storedToIndex) {
        EXPECT_EQ(InboundFormatIndexOf(stored), index);
        EXPECT_EQ(InboundFormatOf(index), stored);
    }
    EXPECT_EQ(InboundFormatOf(-1), 2);  // nothing selected

    TestHome home;
    OptionsSettings settings(home);
    settings.main["InboundSocketFormat"] = Dword(0);
    settings.Write(home);
    // Claim files through host 1: the main window's own link needs MxSock
    // with Twofish, whatever the list shows.
    SaveOptionsValues(LoadOptionsValues(LoadPurpose::Dialog));
    EXPECT_EQ(GetInboundSocketFormat(), 1);

    OptionsValues socket = LoadOptionsValues(LoadPurpose::Dialog);
    // With the socket port as data source the list choice is honoured: index 3 is saved as format
    // 3 and the data source type is stored as the text "SocketPort".
    socket.dataSource = DataSourceChoice::SocketPort;
    socket.inboundFormatIndex = 3;
    SaveOptionsValues(socket);
    EXPECT_EQ(GetInboundSocketFormat(), 3);
    EXPECT_EQ(GetDataSourceType(), "SocketPort");
}

TEST(OptionsValuesTest, SaveWritesWhatLoadRead)
{
    TestHome home;
    OptionsSettings settings(home);
    // Fills the main, ports, serial and network sections at once, so one load and save covers
    // fields of each.
    settings.main["ClaimFileArchiveFolder"] = Text(home.path());
    // The spaces around the password belong to the value; the check after the round trip expects
    // them kept, unlike the trimmed folder in DeclinedFolderIsSavedAsTyped.
    settings.main["SSLClientPassword"] = Text(" secret ");
    settings.main["SSLVerifyHostName"] = Dword(0);
    // Stored in lower case; after one round trip the system ID reads back in upper case.
    settings.main["SystemID"] = Text("pharm01");
    settings.main["StatusPort"] = Dword(9464);
    settings.main["StatusHostName"] = Text("0.0.0.0");
    settings.main["LogClaimData"] = Dword(0);
    settings.main["ConnectViaTapi"] = Text("1");
    settings.main["TapiDeviceName"] = Text("COM3");
    settings.main["TapiConfig"] = "hex:49,6e,69,74";
    // The ports section maps the device name COM3 to a path, so the stored modem is found and kept
    // rather than forgotten as in LoadingWritesOnlyAForgottenModem.
    settings.ports["COM3"] = Text("/dev/null");
    settings.serial["Parity"] = Dword(2);
    settings.serial["DataBits"] = Dword(7);
    settings.serial["StopBits"] = Dword(2);
    settings.network["DialUpUser"] = Text("pharmacy01");
    settings.Write(home);

    OptionsValues loaded = LoadOptionsValues(LoadPurpose::Dialog);
    EXPECT_EQ(loaded.modemName, "COM3");
    // The hex value is loaded as a four-byte blob with its size, and after saving ReadBinary
    // returns the same four bytes.
    EXPECT_EQ(loaded.tapiConfig.size, 4u);
    SaveOptionsValues(loaded);
    OptionsValues again = LoadOptionsValues(LoadPurpose::Dialog);

    EXPECT_EQ(again.archiveFolder, home.path());
    EXPECT_EQ(again.clientPassword, " secret ");
    EXPECT_FALSE(again.verifyHostName);
    EXPECT_EQ(again.systemId, "PHARM01");
    EXPECT_EQ(again.statusPort, "9464");
    EXPECT_EQ(again.statusHost, "0.0.0.0");
    EXPECT_EQ(again.logClaimData, 0);
    EXPECT_EQ(again.parity, 2);
    EXPECT_EQ(again.dataBits, 7);
    EXPECT_EQ(again.stopBits, 2);
    EXPECT_EQ(again.dialUpUser, "pharmacy01");
    // The inbound port is not fixed by the test, so it is compared with what the first load
    // showed.
    EXPECT_EQ(again.inboundPort, loaded.inboundPort);
    EXPECT_EQ(ReadBinary(SettingsSection::Main, "TapiConfig"), (std::vector<uint8_t>{'I', 'n', 'i', 't'}));
    // Neither the data source type nor the net connect type is set above; these checks fix what
    // the save writes for them.
    EXPECT_EQ(GetDataSourceType(), "File");
    EXPECT_EQ(GetNetConnectType(), 1);
}

TEST(OptionsValuesTest, DeclinedFolderIsSavedAsTyped)
{
    TestHome home;
    OptionsSettings settings(home);
    settings.Write(home);
    OptionsValues values = LoadOptionsValues(LoadPurpose::Dialog);
    // Typed with surrounding spaces and naming a folder that does not exist; the save trims the
    // spaces and stores the path although the folder is absent.
    values.responseFileFolder = " " + home.path() + "/not-there ";
    SaveOptionsValues(values);
    EXPECT_EQ(GetResponseFileFolder(), home.path() + "/not-there");
}

// Cancel saves nothing: loading is all that happened, and loading writes
// only when the stored modem is gone (it is forgotten at once).
TEST(OptionsValuesTest, LoadingWritesOnlyAForgottenModem)
{
    TestHome home;
    OptionsSettings settings(home);
    settings.main["InboundPort"] = Dword(0);  // the dialog finds one, shown only
    settings.Write(home);
    // The raw file text before loading is the baseline; equality afterwards shows neither the
    // found inbound port nor anything else was written.
    std::string before = ReadWholeFile(home.settingsFile());
    OptionsValues shown = LoadOptionsValues(LoadPurpose::Dialog);
    // DecimalOrZero turns the shown port text into a number; it must be at least kListenPortSeed,
    // so the dialog showed a found port in place of the stored 0.
    EXPECT_GE(DecimalOrZero(shown.inboundPort), kListenPortSeed);
    EXPECT_EQ(ReadWholeFile(home.settingsFile()), before);

    // COM9 has no entry in the ports section, so this modem counts as gone; a config blob is
    // stored with it to check that it is removed too.
    settings.main["TapiDeviceName"] = Text("COM9");
    settings.main["TapiConfig"] = "hex:01,02";
    settings.Write(home);
    before = ReadWholeFile(home.settingsFile());
    // The check command reads and reports, and never writes.
    OptionsValues checked = LoadOptionsValues(LoadPurpose::Check);
    EXPECT_EQ(checked.modemName, "");
    // The check purpose shows the stored 0 rather than finding a port, and hides the gone modem
    // without writing.
    EXPECT_EQ(checked.inboundPort, "0");
    EXPECT_EQ(ReadWholeFile(home.settingsFile()), before);

    // Only the dialog purpose writes: it clears the device name and deletes the TapiConfig value.
    OptionsValues dialog = LoadOptionsValues(LoadPurpose::Dialog);
    EXPECT_EQ(dialog.modemName, "");
    EXPECT_EQ(GetTapiDeviceName(), "");
    EXPECT_FALSE(ValueExists(SettingsSection::Main, "TapiConfig"));
    EXPECT_EQ(GetSystemID(), "PHARM01");
}

// Debian's ppp package ships a "provider" entry; a user typed for the dial
// must not give way to that entry's just because the dialog opened.
TEST(OptionsValuesTest, StoredDialUserSurvivesThePhoneBooksFirstEntry)
{
    TestHome home;
    // Writes a phone book entry named provider into the test home's peers folder, holding a user
    // name and a connect line whose chat command ends in the phone number.
    std::ofstream(home.peersDir() + "/provider")
        << "/dev/modem\nuser \"myusername@realm\"\nconnect \"/usr/sbin/chat -v -f /etc/chatscripts/pap -T 5550199\"\n";
    OptionsSettings settings(home);
    // With an empty stored connection the dialog picks that entry, as the checks below show.
    settings.network["DialUpConnection"] = Text("");
    settings.network["DialUpUser"] = Text("pharmacy01");
    settings.Write(home);

    OptionsValues loaded = LoadOptionsValues(LoadPurpose::Dialog);
    EXPECT_EQ(loaded.dialUpConnection, "provider");
    EXPECT_EQ(loaded.dialUpUser, "pharmacy01");
    EXPECT_EQ(loaded.dialUpPhone, "5550199") << "an empty stored value shows the entry's";
    // Saving what was loaded must keep the stored user, not the entry's.
    SaveOptionsValues(loaded);
    EXPECT_EQ(GetDialUpUser(), "pharmacy01");

    // Choosing the entry in the dialog takes its own values.
    loaded.dialUpConnection = "provider";
    // The stored connection now differs from the one in loaded; FillDialParameters then replaces
    // the dial user with the entry's.
    SetDialUpConnection("elsewhere");
    FillDialParameters(loaded);
    EXPECT_EQ(loaded.dialUpUser, "myusername@realm");
}

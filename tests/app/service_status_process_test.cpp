/*
 * Starts the program's executable as a child process with settings written into a test home, then
 * runs a second invocation with --status, as text or --json, and checks its exit code, text and
 * JSON. The checks cover the data source's state, the relay's route, today's claims and a damaged
 * journal. StartCorvane writes the settings before starting; AskStatus runs one query to its end;
 * AwaitState repeats it until the data source reaches a state; End terminates the process and
 * waits for it. Each case ends its process before the next case starts, since both use the same
 * configuration name.
 */
#include "app/service_status.h"

#include "journal/claim_journal.h"
#include "journal/journal_path.h"
#include "journal_claims.h"
#include "sim_support.h"
#include "test_env.h"
#include "wait_for.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>

namespace {

// The settings header to which every test appends its values; StartCorvane writes the two together
// into the home's settings.
const std::string kSection = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tuq Network\\Corvane\\Store9]\n";

std::string Dword(int value)
{
    // Lowercase hex, zero-padded to eight digits: 9 becomes "dword:00000009" and 4096 becomes
    // "dword:00001000".
    return "dword:" + QString::number(value, 16).rightJustified(8, '0').toStdString();
}

// Bytes written over eight pages in the middle of a file.
void DamageTheMiddle(const std::string& path)
{
    // Opened for both reading and writing, so the file is neither truncated nor appended to.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    const std::streamoff page = 4096;
    // Worked: the size is halved and rounded down to a page, so a 100000-byte file is overwritten
    // from 49152; the 32768-byte write can run past the end of a small file.
    file.seekp(file.tellg() / 2 / page * page);
    const std::string bytes(8 * page, '\x5a');
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The result of one status query; exitCode stays -1 unless filled, and document stays empty for a
// text query.
struct StatusAnswer {
    int exitCode = -1;
    std::string output;
    QJsonObject document;
};

class StatusTest : public ::testing::Test {
protected:
    std::unique_ptr<QProcess> StartCorvane(const std::string& settings, const QStringList& extra = {})
    {
        // Settings are written before the start, so the process finds them when it starts.
        home.writeSettings(kSection + settings);
        auto process = std::make_unique<QProcess>();
        // The child's output goes to the test's own console, so no unread pipe can fill up.
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(QString::fromStdString(ProgramPath("corvane")),
                       QStringList{"/config", "Store9", "-headless"} + extra);
        // EXPECT rather than ASSERT, since a gtest ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(process->waitForStarted(30000));
        return process;
    }
    static StatusAnswer AskStatus(bool json)
    {
        QProcess status;
        // Only standard error is forwarded; standard output is kept so it can be read back below.
        status.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{"/config", "Store9", "--status"};
        if (json)
            args << "--json";
        status.start(QString::fromStdString(ProgramPath("corvane")), args);
        // A query that does not exit on its own fails here after 30 seconds.
        EXPECT_TRUE(status.waitForFinished(30000));
        StatusAnswer answer;
        answer.exitCode = status.exitCode();
        answer.output = status.readAllStandardOutput().toStdString();
        if (json)
            answer.document = QJsonDocument::fromJson(QByteArray::fromStdString(answer.output)).object();
        return answer;
    }
    // Asks until the data source is in the state; the last answer.
    static StatusAnswer AwaitState(const QString& state)
    {
        StatusAnswer answer;
        // Each try runs a whole status process; answer keeps the last one, so a timeout still
        // prints what was seen.
        EXPECT_TRUE(WaitFor([&] {
            answer = AskStatus(true);
            return answer.document["dataSource"].toObject()["state"].toString() == state;
        })) << answer.output;
        return answer;
    }
    static void End(QProcess& corvane)
    {
        // On Unix terminate sends SIGTERM; the wait checks that the process really exits.
        corvane.terminate();
        EXPECT_TRUE(corvane.waitForFinished(30000));
    }

    TestHome home;
};

} // namespace

TEST(StatusLinesTest, UnnamedConfigurationIsTheDefault)
{
    // An empty configuration name must be shown as Default, and a named one as itself.
    for (const auto& [name, shown] : {std::pair{"", "Default"}, std::pair{"Store9", "Store9"}}) {
        QJsonObject document;
        document["configuration"] = name;
        // rfind from position 0 matches only at the start, so the Configuration line must come
        // first.
        EXPECT_EQ(StatusLines(document).rfind(std::string("Configuration:  ") + shown + "\n", 0), 0u) << name;
    }
}

TEST_F(StatusTest, NoCorvaneForTheConfigurationIsThree)
{
    // No process runs for Store9 here, so the query exits 3 and prints nothing.
    StatusAnswer answer = AskStatus(false);
    EXPECT_EQ(answer.exitCode, 3);
    EXPECT_EQ(answer.output, "");
}

TEST_F(StatusTest, StateOfTheDataSourceGivesTheExitStatus)
{
    // The claim folder must exist for the file data source to open.
    const std::string claims = home.path() + "/claims";
    QDir().mkpath(QString::fromStdString(claims));
    // With DataSourceType None the settings are incomplete: the state is waiting, the exit code 1,
    // and a reason is given. The file source, with its mask and outbound route, opens and exits 0
    // with a null reason.
    const struct {
        const char* name;
        std::string settings;
        const char* type;
        const char* state;
        int exitCode;
        bool serving;
    } cases[] = {
        {"settings incomplete", "\"DataSourceType\"=\"None\"\n", "none", "waiting", 1, false},
        {"claim folder", "\"DataSourceType\"=\"File\"\n\"ClaimFileMask\"=\"" + claims + "/*.clm\"\n"
                         "\"InboundHostName\"=\"127.0.0.1\"\n\"InboundPort\"=dword:00000009\n"
                         "\"EnableNetwork1\"=\"1\"\n\"OutboundHostName1\"=\"127.0.0.1\"\n"
                         "\"OutboundPort1A\"=dword:00000009\n\"EnableOutboundTwofishSecurity\"=\"1\"\n",
         "file", "open", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto corvane = StartCorvane(c.settings, {"/nosecurity"});
        StatusAnswer answer = AwaitState(c.state);
        EXPECT_EQ(answer.exitCode, c.exitCode);
        const QJsonObject source = answer.document["dataSource"].toObject();
        EXPECT_EQ(source["type"].toString(), c.type);
        // The reason "why" must be null exactly when the program is serving.
        EXPECT_EQ(source["why"].isNull(), c.serving);
        EXPECT_EQ(answer.document["serving"].toBool(), c.serving);
        EXPECT_EQ(answer.document["configuration"].toString(), "Store9");
        // The pid must match the child started here, so the answer comes from this very process.
        EXPECT_EQ(answer.document["pid"].toInteger(), corvane->processId());
        EXPECT_EQ(answer.document["mode"].toString(), "headless");
        // Neither data source runs the relay.
        EXPECT_FALSE(answer.document["relay"].toObject()["running"].toBool());

        StatusAnswer text = AskStatus(false);
        EXPECT_EQ(text.exitCode, c.exitCode);
        // The text form must carry the same type and state on its Data source line.
        EXPECT_NE(text.output.find(std::string("Data source:    ") + c.type + ", " + c.state), std::string::npos)
            << text.output;
        End(*corvane);
    }
    // After the last End no process holds the configuration, so the query returns 3 again.
    EXPECT_EQ(AskStatus(true).exitCode, 3);
}

// A socket-port relay: where it listens, the switch it uses, and the claims
// of the day as the journal has them.
TEST_F(StatusTest, RelayShowsItsSwitchAndTodaysClaims)
{
    // With port 0 the simulator picks a free port and waitForListening returns it; 0 means it
    // never listened.
    sim::ToolProcess tuqSwitch("tuq-switch-sim", {"--port", "0"});
    const std::uint16_t switchPort = tuqSwitch.waitForListening();
    ASSERT_NE(switchPort, 0);
    // The inbound port is chosen beforehand, because it is written into the settings.
    const int inboundPort = sim::UnusedLoopbackPort();
    auto corvane = StartCorvane("\"DataSourceType\"=\"SocketPort\"\n\"InboundHostName\"=\"127.0.0.1\"\n"
                                "\"InboundPort\"=" + Dword(inboundPort) + "\n\"InboundSocketFormat\"=dword:00000002\n"
                                "\"EnableNetwork1\"=\"1\"\n\"OutboundHostName1\"=\"127.0.0.1\"\n"
                                "\"OutboundPort1A\"=" + Dword(switchPort) + "\n"
                                "\"EnableOutboundTwofishSecurity\"=\"1\"\n",
                                {"/nosecurity"});
    // Claims are sent only once the data source is open, so the relay is already listening.
    AwaitState("open");
    // Three claims are sent in the format the settings name; the simulator's exit status must be
    // 0.
    sim::ToolProcess pharmacy("pharmacy-sim", {"--port", QString::number(inboundPort), "--framing", "tuq",
                                               "--claims", "3", "--expect-paid"});
    ASSERT_EQ(pharmacy.waitForExit(), 0) << pharmacy.errors().toStdString();

    StatusAnswer answer;
    // The journal may lag behind the simulator's exit, so the query repeats until three claims
    // count as answered.
    EXPECT_TRUE(WaitFor([&] {
        answer = AskStatus(true);
        return answer.document["today"].toObject()["answered"].toInt() == 3;
    })) << answer.output;
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.document["today"].toObject()["claims"].toInt(), 3);
    const QJsonObject relay = answer.document["relay"].toObject();
    EXPECT_TRUE(relay["running"].toBool());
    EXPECT_EQ(relay["listening"].toString(), "127.0.0.1:" + QString::number(inboundPort));
    // The connection to the switch may have closed after the last claim.
    const QString route = "127.0.0.1:" + QString::number(switchPort) + " plain";
    // Either the route or "none" passes, since upstream shows only the connection that is open
    // now.
    EXPECT_TRUE(relay["upstream"].toString() == route || relay["upstream"].toString() == "none")
        << relay["upstream"].toString().toStdString();
    EXPECT_FALSE(relay["tls"].toBool());
    // lastChange keeps the first connection's route even after that connection has closed.
    EXPECT_EQ(relay["lastChange"].toObject()["upstream"].toString(), route);
    EXPECT_EQ(relay["lastChange"].toObject()["why"].toString(), "the relay's first connection");
    const QJsonObject last = answer.document["lastClaim"].toObject();
    EXPECT_EQ(last["source"].toString(), "socket");
    EXPECT_EQ(last["outcome"].toString(), "answered");
    EXPECT_TRUE(answer.document["lastError"].isNull());
    End(*corvane);
}

// A journal file found damaged, when Corvane opens it or when --status reads
// it, is set aside; --status names the file kept as its last error and
// counts today's claims from the new journal.
TEST_F(StatusTest, ADamagedJournalIsSetAsideAndNamedAsTheLastError)
{
    // Store9's journal at its default path; each case removes it and any set-aside copies first.
    const std::string path = DefaultJournalPath("Store9");
    const std::string claims = home.path() + "/claims";
    QDir().mkpath(QString::fromStdString(claims));
    const std::string claimFolder = "\"DataSourceType\"=\"File\"\n\"ClaimFileMask\"=\"" + claims + "/*.clm\"\n"
                                    "\"InboundHostName\"=\"127.0.0.1\"\n\"InboundPort\"=dword:00000009\n"
                                    "\"EnableNetwork1\"=\"1\"\n\"OutboundHostName1\"=\"127.0.0.1\"\n"
                                    "\"OutboundPort1A\"=dword:00000009\n\"EnableOutboundTwofishSecurity\"=\"1\"\n";
    const struct {
        const char* when;
        bool whileRunning;
    } cases[] = {{"before the start", false}, {"while it runs", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        // Copies set aside by an earlier case are deleted, so exactly one can be found later.
        for (const std::string& aside : SetAsideJournals(path))
            std::remove(aside.c_str());
        std::remove(path.c_str());
        {
            // The journal is written and closed within this block, before it is damaged or the
            // program opens it.
            JournalOptions options;
            options.path = path;
            ClaimJournal journal(options);
            // 3000 of today's claims; afterwards none may be counted, because the new journal
            // starts from zero.
            for (int i = 0; i < 3000; ++i) {
                std::string claim = JournalClaim(std::to_string(1000000 + i));
                journal.Finish(journal.Begin("file", "a.clm", claim.data(), claim.size()), "response file written");
            }
        }
        // Damaged before the start, the file is found bad when the program opens it; damaged while
        // it runs, it is found bad by a later read.
        if (!c.whileRunning)
            DamageTheMiddle(path);
        auto corvane = StartCorvane(claimFolder, {"/nosecurity"});
        AwaitState("open");
        if (c.whileRunning)
            DamageTheMiddle(path);

        StatusAnswer answer;
        EXPECT_TRUE(WaitFor([&] {
            answer = AskStatus(true);
            return !answer.document["lastError"].isNull();
        })) << answer.output;
        // Exactly one set-aside copy must exist, whichever reader found the damage.
        ASSERT_EQ(SetAsideJournals(path).size(), 1u);
        const std::string told = "Claim journal '" + path + "': the file is damaged; it is kept as '"
                                 + SetAsideJournals(path)[0] + "' and a new journal is started.";
        EXPECT_EQ(answer.document["lastError"].toObject()["text"].toString().toStdString(), told);
        // toInt(-1) keeps a missing field from passing as a count of 0.
        EXPECT_TRUE(WaitFor([&] {
            answer = AskStatus(true);
            return answer.document["today"].toObject()["claims"].toInt(-1) == 0;
        })) << answer.output;
        End(*corvane);
    }
}

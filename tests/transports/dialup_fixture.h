#pragma once
#include "app/headless_view.h"
#include "config/settings.h"
#include "recording_notifier.h"
#include "sim_support.h"
#include "test_env.h"
#include "test_logs.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

// A private phone book, link folder and interface folder for the stand-in
// pppd, which the dialer finds through CORVANE_PPPD. Everything is restored
// on destruction.
class DialUpWorld {
public:
    explicit DialUpWorld(const TestHome& home);
    DialUpWorld(const DialUpWorld&) = delete;
    DialUpWorld& operator=(const DialUpWorld&) = delete;

    void writePeer(const std::string& name, const std::string& text) const;
    // The next dial ends at once with this pppd exit status.
    void failDialsWith(int status);
    // What the stand-in recorded of every run: "argv: ..." and "options: ..."
    // lines.
    std::string record() const;
    std::string lastOptions() const;
    int runs() const;
    bool linkUp(const std::string& name) const;

    std::string peersDir, runDir, netDir, recordFile;

private:
    ScopedEnvironment environment_;
};

// A pppd started by another program (not by Corvane).
class OtherProgramsLink {
public:
    explicit OtherProgramsLink(const std::string& entry);
    ~OtherProgramsLink();
    bool running() const { return process_.state() == QProcess::Running; }

private:
    QProcess process_;
};

// The provider entry every dial-up test dials.
extern const char* const kProviderEntry;

inline const std::string kPassword = "s3cret \"pw\\";

inline bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A claim-file configuration that reaches the switch over dial-up networking.
class DialUpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        claims = home.path() + "/claims";
        QDir().mkpath(QString::fromStdString(claims));
        SetConfigName("");
        LogInto(home.path() + "/log.txt", home.path() + "/net.txt");
        SetDataSourceFile();
        SetClaimFileMask(claims + "/*.clm");
        SetInboundHostName("127.0.0.1");
        SetInboundPort(sim::UnusedLoopbackPort());
        SetInboundSocketFormat(1);
        SetEnableNetwork1(true);
        SetOutboundHostName1("127.0.0.1");
        SetOutboundPort1A(sim::UnusedLoopbackPort());
        SetEnableOutboundTwofishSecurity(true);
        SetNetConnectType(2);
        SetDialUpConnection("provider");
        SetDialUpUser("pharmacy");
        SetDialUpPwd(kPassword);
        world.writePeer("provider", kProviderEntry);
    }

    std::string Log() const { return ReadWholeFile(home.path() + "/log.txt"); }

    TestHome home;
    DialUpWorld world{home};
    std::string claims;
    HeadlessView view;
    RecordingNotifier notifier;
};

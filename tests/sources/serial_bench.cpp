/*
 * Implements the bench. The constructor sends debug and serial logs to a file in the test home,
 * maps COM1 to one end of the cable and the pharmacy port to the other, and ties the pharmacy's
 * arrival notification to Advance. Run installs a script, sends its first line and waits. Advance
 * checks the heard bytes against each step and sends the next line only after the previous answer
 * has matched.
 */
#include "serial_bench.h"

#include "base/general_log.h"
#include "config/com_ports.h"
#include "config/log_settings.h"
#include "config/settings.h"
#include "ports/port_ticks.h"
#include "ports/pumped_wait.h"
#include "base/lrc.h"

SerialBench::SerialBench()
{
    SetEnableDebugMessages(true);
    SetEnableSerialPortMessages(true);
    SetDebugFileName(home.path() + "/TuqLog.txt");
    LoadLogSettings();
    SetComNumber(1);
    SetComPortDevice(1, cable.PathB());
    SetEnqHalfSecDelay(false);
    pharmacy.SetDevicePath(cable.PathA());
    // Every arrival adds to heard_ and moves the script on, so answers go out even while the
    // exchange runs its own event loop.
    QObject::connect(&pharmacy, &TApdWinsockPort::OnTriggerAvail, [this](int count) {
        heard_ += pharmacy.GetBlock(count);
        Advance();
    });
}

void SerialBench::Open(int profile)
{
    modem.UseProfile(PharmacyProfile(profile));
    modem.ConfigureSourcePort();
    modem.OpenSourcePort();
    pharmacy.SetOpen(true);
}

void SerialBench::Run(const std::vector<Step>& steps)
{
    script_ = steps;
    step_ = 0;
    failure_.clear();
    // Only the first step is sent here; Advance sends each later one once its predecessor has
    // matched.
    if (!script_.empty())
        pharmacy.PutString(script_.front().say);
    Advance();
    // Ends once every step has matched, or once a mismatch has pushed step_ to the end.
    bool done = WaitFor([&] { return step_ >= script_.size(); }, 60);
    EXPECT_EQ(failure_, "");
    EXPECT_TRUE(done) << "step " << step_ + 1 << " waits for "
                      << PrintableText(script_[std::min(step_, script_.size() - 1)].hear)
                      << ", heard only " << PrintableText(heard_.substr(consumed_));
}

void SerialBench::Advance()
{
    while (step_ < script_.size()) {
        const Step& step = script_[step_];
        // Waits until enough bytes are in. consumed_ is never reset, so bytes beyond this step
        // stay for the next step or the next Run.
        if (heard_.size() - consumed_ < step.hear.size())
            return;
        std::string got = heard_.substr(consumed_, step.hear.size());
        consumed_ += got.size();
        if (got != step.hear) {
            failure_ = "step " + std::to_string(step_ + 1) + " (" + PrintableText(step.say) +
                       "): expected " + PrintableText(step.hear) + ", heard " + PrintableText(got);
            // Jumping to the end stops further sends and lets Run's wait finish, so Run can report
            // failure_.
            step_ = script_.size();
            return;
        }
        if (step.after)
            step.after();
        if (++step_ < script_.size())
            pharmacy.PutString(script_[step_].say);
    }
}

bool SerialBench::Logged(const std::string& line) const
{
    // Log lines show up with ">" before the text and end in a newline, so only a whole line
    // matches.
    return ReadWholeFile(home.path() + "/TuqLog.txt").find(">" + line + "\n") != std::string::npos;
}

void SerialBench::PlayDialogue(const DialogueCase& c)
{
    SetLrc(c.lrc);
    SetVisa2(c.visa2);
    Open(c.profile);
    Run(c.steps);
    EXPECT_EQ(static_cast<int>(host.sentClaims.size()), c.claimsSent);
}

std::string WithLrc(const std::string& textAndEtx)
{
    // ComputeLrc runs over everything passed in, ETX included, and its byte goes after the ETX.
    return textAndEtx + static_cast<char>(ComputeLrc(textAndEtx));
}

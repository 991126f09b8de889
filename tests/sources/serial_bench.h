#pragma once
#include "base/control_chars.h"
#include "ports/comm_port.h"
#include "ports/null_modem.h"
#include "recording_host.h"
#include "sources/modem_emulator.h"
#include "sources/visa_exchange.h"
#include "test_env.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// One turn of a dialogue: what the pharmacy system says, what it must hear
// next, and what else happens once it has heard it.
struct Step {
    Step(std::string say, std::string hear, std::function<void()> after = {})
        : say(std::move(say)), hear(std::move(hear)), after(std::move(after))
    {
    }
    std::string say;
    std::string hear;
    std::function<void()> after;
};

inline const std::string ENQ(1, kEnq), EOT(1, kEot), ACK(1, kAck), NAK(1, kNak);
inline const std::string kClaim = "\x02" "CLAIM\x03";
inline const std::string kResponse = "\x02OK\x03";
inline const std::string kNoCarrier = "NO CARRIER\r\n+++";
inline const std::string kHccNoCarrier = "\r\nNO CARRIER\r\n";
inline const Step kDial{"ATDT1\r", "ATDT1\r\r\nCONNECT 19200\r\n" + ENQ};
inline const Step kCommandMode{"AT\r", "AT\r\r\nOK\r\n"};

// A whole dialogue in one profile, and how many claims reached the host.
struct DialogueCase {
    std::string label;
    int profile = 0;
    bool lrc = false;
    bool visa2 = false;
    std::vector<Step> steps;
    int claimsSent = 1;
};

inline void PrintTo(const DialogueCase& c, std::ostream* out)
{
    *out << c.label;
}

// The modem emulator and its VISA exchange on one end of an in-process
// null-modem cable, a pharmacy system's port on the other, and a host that
// answers every claim from a script. The pharmacy side answers from the
// port's notifications, as a real one would, so that it is heard while the
// exchange waits inside its own event loop.
class SerialBench : public ::testing::Test {
protected:
    SerialBench();

    // Opens the data source in the profile as the controller does.
    void Open(int profile);
    // Plays the steps; each must hear exactly its bytes next, nothing else.
    void Run(const std::vector<Step>& steps);
    bool Logged(const std::string& line) const;
    // Every byte the modem says, in order, and nothing in between: each case
    // ends with a command whose answer must come next.
    void PlayDialogue(const DialogueCase& c);

    TestHome home;
    NullModemPair cable;
    RecordingHost host;
    ModemEmulator modem{host};
    VisaExchange visa{host, modem};
    TApdWinsockPort pharmacy;

private:
    void Advance();

    std::string heard_;
    size_t consumed_ = 0;
    std::vector<Step> script_;
    size_t step_ = 0;
    std::string failure_;
};

// The check byte of a VISA packet's text (with ETX folded in).
std::string WithLrc(const std::string& textAndEtx);

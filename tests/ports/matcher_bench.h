/*
 * Test fixture that joins two ports with a null-modem pair: the pharmacy end writes and the source
 * end carries the matchers. Each delivery is recorded as "NAME:data" and each timeout as
 * "NAME:timeout". Send writes through the pharmacy and blocks until the source has read as many
 * bytes through its trigger signal, so tests check events only after their data is taken in. Tests
 * re-arm or retune matchers through M and may add more with Add.
 */
#pragma once
#include "ports/comm_port.h"
#include "ports/data_packet.h"
#include "ports/null_modem.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// The four matchers of the modem emulator on the receiving end of a
// null-modem cable, each recording what it delivers as "NAME:data".
class MatcherBench : public ::testing::Test {
protected:
    MatcherBench()
    {
        pharmacy.SetDevicePath(cable.PathA());
        source.SetDevicePath(cable.PathB());
        // ESC and EOT have end condition 0 and no end string, and CLAIM ends at ETX plus one more
        // byte. The last argument is the matcher's timeout.
        Add("AT", "AT", ecString, "\r", 90);
        Add("ESC", "+++", 0, "", 364);
        Add("EOT", "\x04", 0, "", 364);
        Add("CLAIM", "\x02", ecString, "\x03?", 182);
        pharmacy.SetOpen(true);
        source.SetOpen(true);
        QObject::connect(&source, &TApdWinsockPort::OnTriggerAvail, [this](int count) {
            // The running total of what arrived is what Send waits on.
            seenBySource += source.GetBlock(count);
        });
    }

    void Add(const std::string& name, const std::string& start, int endCond,
             const std::string& end, int ticks)
    {
        auto matcher = std::make_unique<TApdDataPacket>(source);
        // With auto-enable off, a matcher goes idle after each packet, so tests must arm it again
        // by hand.
        matcher->SetAutoEnable(false);
        matcher->SetStartString(start);
        matcher->SetEndCond(endCond);
        matcher->SetEndString(end);
        matcher->SetTimeOut(ticks);
        matcher->OnStringPacket = [this, name](TApdDataPacket&, const std::string& data) {
            events.push_back(name + ":" + data);
        };
        matcher->OnTimeout = [this, name](TApdDataPacket&) { events.push_back(name + ":timeout"); };
        // Adding a name that is already present replaces its matcher.
        matchers[name] = std::move(matcher);
    }

    // Sends each piece on its own and waits until the source has seen it.
    void Send(const std::vector<std::string>& pieces)
    {
        for (const std::string& piece : pieces) {
            sent += piece;
            pharmacy.PutString(piece);
            // A failed wait ends only Send; the test body keeps running.
            ASSERT_TRUE(WaitFor([&] { return seenBySource.size() == sent.size(); }));
        }
    }

    // An unknown name throws std::out_of_range from map::at.
    TApdDataPacket& M(const std::string& name) { return *matchers.at(name); }

    NullModemPair cable;
    TApdWinsockPort pharmacy, source;
    std::map<std::string, std::unique_ptr<TApdDataPacket>> matchers;
    std::vector<std::string> events;
    std::string sent, seenBySource;
};

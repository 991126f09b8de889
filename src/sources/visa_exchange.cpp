#include "sources/visa_exchange.h"

#include "base/control_chars.h"
#include "base/format_text.h"
#include "base/general_log.h"
#include "config/settings.h"
#include "ports/port_ticks.h"
#include "ports/pumped_wait.h"
#include "base/lrc.h"
#include "base/visa_frame.h"

#include <QMetaObject>
#include <algorithm>

namespace {

// Seconds each try waits for an acknowledgement; running out does not resend but abandons the
// response and hangs up.
constexpr int kAckWaitSeconds = 10;
// Close log line for the failure paths other than running out of tries, which passes its own text.
constexpr const char* kCloseForFailure = "Closing Tuq Connection for aborted/failed serial port claim.";

}  // namespace

VisaExchange::VisaExchange(ClaimSourceHost& host, ModemEmulator& modem, QObject* parent)
    : QObject(parent), host_(host), modem_(modem)
{
    // The matcher's callbacks capture this, so they are only valid while this exchange lives.
    modem_.ClaimDataPacket().OnStringPacket = [this](TApdDataPacket&, const std::string& data) {
        ClaimDataPacketStringPacket(data);
    };
    modem_.ClaimDataPacket().OnTimeout = [this](TApdDataPacket&) { ClaimDataPacketTimeout(); };
}

void VisaExchange::ClaimDataPacketStringPacket(const std::string& data)
{
    LogMsg("ClaimDataPacketStringPacket(%d)(%s)", static_cast<int>(data.size()),
           PrintableClaimText(data).c_str());
    // Kept in a member because processing runs later, from the queued call; a packet arriving
    // before then replaces it.
    claimPacket_ = data;
    LogMsg("Posting a Windows Message to process the claim data.");
    // Queued rather than called, so the matcher's callback returns before the long exchange, which
    // pumps events and waits for acknowledgements, begins. Any exception escaping the exchange
    // lands here: the journal row is closed as not delivered and the text shown to the user.
    QMetaObject::invokeMethod(
        this,
        [this] {
            try {
                ProcessSerialPortClaimData();
            } catch (const std::exception& error) {
                JournalFinish(NotDeliveredBecause(error.what()));
                host_.ShowError(error.what());
            }
        },
        Qt::QueuedConnection);
}

void VisaExchange::ClaimDataPacketTimeout()
{
    LogMsg("ClaimDataPacketTimeout called");
    // Re-enables the matcher and sends NAK, so the pharmacy system sends its packet again.
    modem_.ClaimDataPacket().SetEnabled(true);
    modem_.Write(std::string(1, kNak));
}

void VisaExchange::ProcessSerialPortClaimData()
{
    host_.SetStatusText("Processing serial port claim...");
    LogMsg("Processing serial port claim data in ProcessSerialPortClaimData.");
    LogMsg("Allow any pending communications to catch up.");
    // Lets queued events run before the switch port is looked at, so its state is current.
    host_.ProcessMessages();
    LogMsg("Continue processing claim.  Communications should be caught up.");

    // With no switch connection the call is hung up with EOT and the claim dropped before any
    // journal row is started.
    if (!host_.IsSwitchPortOpen()) {
        LogMsg("Tried to send claim from serial port with no connect to Tuq.");
        host_.SetStatusText("Tried to send serial port claim with no connect to Tuq.");
        modem_.HangUpWithEot();
        return;
    }
    std::string packet = claimPacket_;
    // With LRC on, the stored packet's last byte is the check byte; CheckLrc removes it from this
    // copy, and on a mismatch sends NAK and leaves the matcher enabled for the resend.
    const bool lrc = GetLrc();
    if (lrc && !CheckLrc(packet))
        return;
    // Reset for each claim: WaitForClaimAck stops as soon as this flag is set, so a value left by
    // an earlier failed claim would end its wait at once.
    host_.State().failureCounted = false;
    // Drops the first and last bytes, the frame's STX and ETX (any LRC byte is already gone).
    // Example: STX 'A' 'B' ETX becomes "AB"; a packet shorter than two bytes becomes an empty
    // claim.
    if (packet.size() >= 2)
        packet = packet.substr(1, packet.size() - 2);
    else
        packet.clear();
    ForwardClaim(packet, lrc);
}

bool VisaExchange::CheckLrc(std::string& packet)
{
    // The received check byte is compared with ComputeLrc of everything before it in the packet as
    // stored.
    unsigned char received = static_cast<unsigned char>(packet.back());
    packet.pop_back();
    unsigned char computed = ComputeLrc(packet);
    if (computed == received)
        return true;
    // The length logged is that of the whole stored packet, check byte included.
    LogMsg("Serial port LRC Check Failed (Received 0x%.2x, Computed 0x%.2x, Data Len %d)", received,
           computed, static_cast<int>(claimPacket_.size()));
    host_.SetStatusText("Serial port claim failed LRC test.");
    modem_.ClaimDataPacket().SetEnabled(true);
    LogMsg("  Send a NAK and wait for input on serial port.");
    modem_.Write(std::string(1, kNak));
    return false;
}

void VisaExchange::ForwardClaim(const std::string& claim, bool lrc)
{
    ControllerState& state = host_.State();
    host_.SetStatusText("Sending serial port claim");
    // The row is started and flushed before SndBuf, so a claim lost during the send still leaves a
    // row.
    JournalBegin(claim);
    std::string response;
    // A negative result is failure; the message tells an abort (cancel, switch error or closed
    // switch port) from a plain failure, and either way the call ends with claimNotForwarded set
    // so the profile may also drop RTS.
    if (host_.SndBuf(claim, response) < 0) {
        state.failureCounted = true;
        std::string message;
        if (state.cancelRequested || state.switchError != 0 || !host_.IsSwitchPortOpen()) {
            LogMsg("Serial port claim send aborted.");
            message = "Serial port claim send aborted.";
        } else {
            LogMsg("Serial port claim send failed.");
            LogMsg("Resp(%d)(%s)", static_cast<int>(response.size()), PrintableClaimText(response).c_str());
            message = "Unable to process serial port claim.";
        }
        JournalFinish(NotDeliveredBecause("no answer came from the switch"));
        FailExchange(kCloseForFailure, true);
        host_.SetStatusText(message + "  Awaiting next claim...");
        return;
    }
    LogMsg("Resp(%d)(%s)", static_cast<int>(response.size()), PrintableClaimText(response).c_str());
    JournalAnswer(response);
    SendResponse(response, lrc);
}

void VisaExchange::SendResponse(const std::string& response, bool lrc)
{
    // The loop runs at most tries times; with a setting of 0 no try is made and the response is
    // abandoned at once.
    const int tries = GetSPClientRetries();
    LogMsg("Maximum tries allowed to send claim to client via serial port is %d times.", tries);
    // Framed once and resent byte for byte after each NAK; the LRC byte is added only when the
    // claim came with one.
    const std::string packet = VisaFrame(response, {.lrc = lrc});
    for (int attempt = 1; attempt <= tries; ++attempt) {
        // Refused goes on to the next try; Abandoned has already hung up and journaled, so it only
        // returns.
        switch (OfferResponse(packet, lrc, attempt)) {
        case Offer::Refused:
            continue;
        case Offer::Abandoned:
            return;
        case Offer::Acknowledged:
            LogMsg("Serial Port claim successfully processed.");
            JournalFinish("acknowledged on the serial line");
            CompleteTransaction();
            return;
        }
    }
    // Reached only when every try drew a NAK: with tries 3 and three NAKs the text is "Could not
    // deliver response to client in 3 tries."
    std::string text = "Could not deliver response to client in " + std::to_string(tries) + " tries.";
    AbandonResponse(text, text, "not delivered: no acknowledgement in " + std::to_string(tries) + " tries",
                    "Closing Tuq Connection for failed serial port claim.");
}

VisaExchange::Offer VisaExchange::OfferResponse(const std::string& packet, bool lrc, int attempt)
{
    std::string trying = "Sending response to client.  Try number " + std::to_string(attempt);
    host_.SetStatusText(trying + "...");
    LogMsg("%s", trying.c_str());
    // Events are pumped before each try, so a Cancel or a lost port is seen before the packet goes
    // out.
    host_.ProcessMessages();
    if (host_.State().cancelRequested || !modem_.IsSourcePortOpen()) {
        AbandonResponse("Serial port claim send aborted.", "Serial port claim send aborted.",
                        NotDeliveredBecause("the response was not sent"), kCloseForFailure);
        return Offer::Abandoned;
    }

    LogMsg("Sending response enclosed in STX/ETX packet via serial port.");
    modem_.TakeReceived();  // only answers to this packet count
    if (lrc)
        LogMsg("Sending LRC (0x%.2x) via serial port.", static_cast<unsigned char>(packet.back()));
    modem_.Write(packet);

    // Only a NAK leads to another try; no acknowledgement at all abandons the response.
    Acknowledgement answer = WaitForClaimAck(kAckWaitSeconds);
    if (!answer.received) {
        AbandonResponse("Serial port claim timed out while waiting for ACK.",
                        "Serial port claim timed out while waiting for ACK (or EOT, ENQ, or NAK).",
                        NotDeliveredBecause("no acknowledgement on the serial line"), kCloseForFailure);
        return Offer::Abandoned;
    }
    host_.ProcessMessages();
    // Any other acknowledgement, including EOT, ENQ and the profile's 'v', counts as taken.
    if (answer.byte == kNak) {
        LogMsg("Received a NAK from the serial port.  Claim will be resent.");
        return Offer::Refused;
    }
    return Offer::Acknowledged;
}

void VisaExchange::AbandonResponse(const std::string& status, const std::string& logLine,
                                   const std::string& delivery, const char* closeLogLine)
{
    // Order: failure flag and status first, then the journal row's outcome, then the switch
    // connection and the call are closed.
    host_.State().failureCounted = true;
    host_.SetStatusText(status);
    LogMsg("%s", logLine.c_str());
    JournalFinish(delivery);
    FailExchange(closeLogLine);
}

VisaExchange::Acknowledgement VisaExchange::WaitForClaimAck(int seconds)
{
    ControllerState& state = host_.State();
    LogMsg("Waiting for claim delivery acknowledgement (ACK, EOT, NAK, or ENQ) from serial port.");
    // Timer in port ticks; each idle pass waits for events no longer than the smaller of the time
    // left and kMaxWaitSliceMs, so a Cancel or port loss is noticed within one slice.
    EventTimer timer = NewTimer(FractionalSecs2Ticks(seconds));
    Acknowledgement answer;
    // Ends on expiry, Cancel, a failure marked while events were pumped, the first
    // acknowledgement, or a closed source port.
    while (!TimerExpired(timer) && !state.cancelRequested && !state.failureCounted && !answer.received &&
           modem_.IsSourcePortOpen()) {
        ProcessPendingEvents();
        std::string bytes = modem_.TakeReceived();
        if (bytes.empty()) {
            WaitForEvents(static_cast<int>(std::min<long long>(Ticks2Ms(RemainingTime(timer)), kMaxWaitSliceMs)));
            continue;
        }
        // Bytes before the acknowledgement are logged and skipped; bytes after it in the same
        // batch are not looked at.
        for (char byte : bytes) {
            if (IsAcknowledgement(byte)) {
                answer = {true, byte};
                break;
            }
            LogMsg("Unexpected acknowledgement character (0x%.2x) received from serial port.",
                   static_cast<unsigned char>(byte));
        }
    }
    if (!answer.received)
        LogMsg("Did not receive claim delivery acknowledgement from serial port.");
    return answer;
}

bool VisaExchange::IsAcknowledgement(char byte) const
{
    switch (byte) {
    case kEot: LogMsg("Received an EOT claim delivery acknowledgement from serial port."); return true;
    case kEnq: LogMsg("Received an ENQ claim delivery acknowledgement from serial port."); return true;
    case kAck: LogMsg("Received an ACK claim delivery acknowledgement from serial port."); return true;
    case kNak:
        LogMsg("Received a NAK (failure) claim delivery acknowledgement from serial port.");
        return true;
    // 'v' counts only in a profile that accepts it; elsewhere it is treated as an unexpected byte.
    case 'v':
        if (!modem_.Profile().AcceptsV())
            return false;
        LogMsg("Received a 'v' Zadall claim delivery acknowledgement from serial port.");
        return true;
    default: return false;
    }
}

void VisaExchange::FailExchange(const char* closeLogLine, bool claimNotForwarded)
{
    // The switch connection is closed only while still open; DTR is always dropped, RTS only when
    // the claim never reached the switch and the profile asks for it.
    if (host_.IsSwitchConnectionOpen()) {
        LogMsg("%s", closeLogLine);
        host_.CloseSwitchConnection();
    }
    modem_.SourcePort().SetDTR(false);
    if (claimNotForwarded && modem_.Profile().DropsRtsWithCarrier())
        modem_.SourcePort().SetRTS(false);
    EndExchange();
}

// The pharmacy system learns of the failure from EOT and the NO CARRIER
// report; a Cancel has closed the port and said so already.
void VisaExchange::EndExchange()
{
    modem_.HangUpWithEot();
    modem_.EnterCommandMode();
}

void VisaExchange::CompleteTransaction()
{
    if (GetVisa2()) {
        LogMsg("Sending ENQ to serial port to complete VISA 2 transaction.");
        modem_.Write(std::string(1, kEnq));
        modem_.ArmBetweenClaims();
    } else {
        if (host_.IsSwitchConnectionOpen()) {
            host_.SetStatusText("Closing Tuq Connection for VISA 1 claim");
            LogMsg("Closing Tuq Connection for VISA I transaction.");
            host_.CloseSwitchConnection();
        }
        LogMsg("Complete VISA 1 transaction by closing serial port.");
        LogMsg("Dropping serial port DTR.");
        modem_.SourcePort().SetDTR(false);
        modem_.HangUpWithEot();
        // With the setting on, the port is closed and reopened so the pharmacy system sees the
        // hang-up; otherwise the modem goes back to command mode.
        if (GetClosePortOnHangup())
            ReopenPortAfterHangup();
        else
            modem_.EnterCommandMode();
    }
    host_.SetStatusText("Waiting for next claim on serial port.");
}

void VisaExchange::ReopenPortAfterHangup()
{
    LogMsg("Closing serial port to ensure the client detects the hang up.");
    host_.ProcessMessages();
    LogMsg("Dropping serial port DTR.");
    modem_.SourcePort().SetDTR(false);
    // A close failure is only logged, so the port is still reopened after the one-second pumped
    // wait.
    try {
        modem_.CloseSourcePort();
    } catch (const std::exception& error) {
        LogMsg("CloseDataSource Exception: '%s'", error.what());
    }
    LogMsg("Pausing for 1 second before reopening serial port.");
    PumpedWait(Secs2Ticks(1));
    modem_.OpenSourcePort();
}

void VisaExchange::JournalBegin(const std::string& claim)
{
    // Example: port 3 with profile 2 gives "COM3 profile 2".
    std::string detail = FormatText("COM%d profile %d", modem_.SourcePort().ComNumber(), modem_.Profile().Number());
    recorder_.Begin(ClaimSource::Serial, detail, claim.data(), claim.size());
    // On disk before the claim leaves.
    recorder_.Flush();
}

void VisaExchange::JournalAnswer(const std::string& response)
{
    recorder_.AnsweredThroughRelay(response);
    // The wait for the acknowledgement may be long; the answer is known.
    recorder_.Flush();
}

void VisaExchange::JournalFinish(const std::string& delivery)
{
    // Closes the row with the delivery text and writes it to disk at once.
    recorder_.Finish(delivery);
    recorder_.Flush();
}

std::string VisaExchange::NotDeliveredBecause(const std::string& reason) const
{
    // Port loss is reported before a cancel, and both before the caller's reason: with the port
    // closed and a cancel requested the text is "not delivered: the serial port was lost".
    if (!modem_.IsSourcePortOpen())
        return "not delivered: the serial port was lost";
    if (host_.State().cancelRequested)
        return "not delivered: cancelled";
    return "not delivered: " + reason;
}

#pragma once
#include "relay/claim_recorder.h"
#include "sources/claim_source_host.h"
#include "sources/modem_emulator.h"

#include <QObject>
#include <string>

// One claim on the serial line, once the modem has said CONNECT: takes the
// STX..ETX packet from the claim matcher, checks its LRC, forwards the claim,
// returns the response in the same framing until the pharmacy system
// acknowledges it (resending on NAK), and ends the VISA I way (hang up after
// each claim) or the VISA II way (ENQ for the next claim on the same call).
class VisaExchange : public QObject {
    Q_OBJECT
public:
    VisaExchange(ClaimSourceHost& host, ModemEmulator& modem, QObject* parent = nullptr);

    // The message posted for each claim packet (1424).
    void ProcessSerialPortClaimData();

    struct Acknowledgement {
        bool received = false;
        char byte = 0;
    };
    // Waits for ACK, EOT, ENQ or NAK (and the letter v in the Zadall
    // profile), looking at every byte that arrived since the last look.
    Acknowledgement WaitForClaimAck(int seconds);

private:
    void ClaimDataPacketStringPacket(const std::string& data);
    void ClaimDataPacketTimeout();
    // False when the check byte does not match (the packet is refused).
    bool CheckLrc(std::string& packet);
    void ForwardClaim(const std::string& claim, bool lrc);
    // Offers the response until the pharmacy system takes it, or gives up.
    void SendResponse(const std::string& response, bool lrc);
    enum class Offer { Acknowledged, Refused, Abandoned };
    // One try: the packet sent and its acknowledgement awaited.
    Offer OfferResponse(const std::string& packet, bool lrc, int attempt);
    // Gives the response up: the status, the log line, the journal's row and
    // the call.
    void AbandonResponse(const std::string& status, const std::string& logLine, const std::string& delivery,
                         const char* closeLogLine);
    // Which byte of the ones received acknowledges the response, if any.
    bool IsAcknowledgement(char byte) const;
    // Closes the switch side, lowers the carrier and hangs up the call.
    void FailExchange(const char* closeLogLine, bool claimNotForwarded = false);
    void EndExchange();
    void CompleteTransaction();
    void ReopenPortAfterHangup();
    // The claim journal's row of the claim on the line and its count for
    // the metrics.
    void JournalBegin(const std::string& claim);
    void JournalAnswer(const std::string& response);
    void JournalFinish(const std::string& delivery);
    std::string NotDeliveredBecause(const std::string& reason) const;

    ClaimSourceHost& host_;
    ModemEmulator& modem_;
    std::string claimPacket_;
    ClaimRecorder recorder_;
};

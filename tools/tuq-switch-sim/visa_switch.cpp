/*
 * Plays the switch's side of a dial-up claim exchange, one byte at a time. take routes each byte
 * by state. Outside a frame, STX starts one, EOT hangs up, and ACK or NAK act on a pending
 * response. Inside a frame, bytes collect until ETX, and the next byte is checked as the LRC. A
 * good claim is answered with a framed paid or rejected response, which is kept until it is
 * acknowledged so that a NAK can resend it. The modem faults add NAKs, silence, a wrong check byte
 * or EOT after the ACK.
 */
#include "visa_switch.h"

#include "base/control_chars.h"
#include "base/format_text.h"
#include "switch_response.h"
#include "base/lrc.h"
#include "base/visa_frame.h"

namespace {

constexpr size_t maxClaim = 8192;

std::string Frame(const std::string& text, bool wrongLrc)
{
    std::string frame = VisaFrame(text);
    // The frame ends with its check byte, so flipping its lowest bit gives a wrong LRC while
    // leaving the text unchanged.
    if (wrongLrc)
        frame.back() ^= 0x01;
    return frame;
}

VisaSwitch::Reply Say(std::string bytes, std::string event = {})
{
    VisaSwitch::Reply reply;
    reply.bytes = std::move(bytes);
    reply.event = std::move(event);
    return reply;
}

}  // namespace

VisaSwitch::VisaSwitch(const ModemOptions& options, const std::string& rejectCodes, unsigned& authorizations)
    : options_(options), rejectCodes_(rejectCodes), authorizations_(authorizations)
{
}

std::string VisaSwitch::greeting() const
{
    return options_.noEnq ? std::string() : std::string(1, kEnq);
}

VisaSwitch::Reply VisaSwitch::take(char byte)
{
    return state_ == State::Waiting ? takeOutsideFrame(byte) : takeFrameByte(byte);
}

VisaSwitch::Reply VisaSwitch::takeOutsideFrame(char byte)
{
    switch (byte) {
    case kStx:
        state_ = State::InFrame;
        claim_.clear();
        return {};
    case kEot: {
        Reply reply = Say({}, "caller sent EOT, hanging up");
        reply.hangUp = true;
        return reply;
    }
    case kAck:
        // ACK or NAK with no response waiting are ignored quietly rather than reported as stray.
        return response_.empty() ? Reply{} : acknowledged();
    case kNak:
        return response_.empty() ? Reply{} : resendResponse();
    default: {
        Reply reply;
        reply.stray = true;
        return reply;
    }
    }
}

VisaSwitch::Reply VisaSwitch::takeFrameByte(char byte)
{
    if (state_ == State::AwaitingLrc) {
        state_ = State::Waiting;
        // On a mismatch the state is already back to Waiting with nothing stored, so the caller's
        // resend must start again with STX.
        if (static_cast<unsigned char>(byte) != ComputeLrc(claim_))
            return Say(std::string(1, kNak), FormatText("claim frame with a wrong check byte (%zu bytes), NAK",
                                                       claim_.size()));
        return answerClaim();
    }
    if (byte == kEtx) {
        state_ = State::AwaitingLrc;
        return {};
    }
    if (byte == kStx) {
        // A new frame starts over a broken one.
        claim_.clear();
        return {};
    }
    claim_ += byte;
    // The 8193rd byte ends the frame; the caller's remaining bytes then arrive in Waiting and are
    // reported as stray until the next STX.
    if (claim_.size() > maxClaim) {
        state_ = State::Waiting;
        return Say(std::string(1, kNak), "claim frame longer than 8192 bytes, NAK");
    }
    return {};
}

VisaSwitch::Reply VisaSwitch::answerClaim()
{
    // The NAKed frame is not counted in claims_, so the resent frame becomes claim 1.
    if (options_.nakFirst && !nakSent_) {
        nakSent_ = true;
        return Say(std::string(1, kNak), "first claim frame of the call, NAK as asked");
    }
    ++claims_;
    if (options_.silentAfterFrame)
        return Say({}, FormatText("claim %d (%zu bytes) left unanswered", claims_, claim_.size()));
    std::string text;
    std::string outcome;
    if (rejectCodes_.empty()) {
        // The counter is shared by reference across calls, so authorizations keep rising from call
        // to call; starting from 0, the first paid answer gets 1.
        const unsigned authorization = ++authorizations_;
        text = BuildPaidResponse(claim_, authorization);
        outcome = FormatText("paid, authorization %u", authorization);
    } else {
        text = BuildRejectedResponse(claim_, rejectCodes_);
        outcome = "rejected with " + rejectCodes_;
    }
    // The good frame is stored even when a corrupted one is sent, so the NAK that the bad check
    // byte provokes resends a correct response.
    response_ = Frame(text, false);
    const bool wrongLrc = options_.badLrc && !badLrcSent_;
    // The flag latches after the first wrong LRC, so only one response per call is corrupted.
    badLrcSent_ = badLrcSent_ || wrongLrc;
    return Say(Frame(text, wrongLrc), FormatText("claim %d (%zu bytes) %s%s", claims_, claim_.size(), outcome.c_str(),
                                                 wrongLrc ? ", wrong check byte as asked" : ""));
}

VisaSwitch::Reply VisaSwitch::acknowledged()
{
    // Clearing the response makes later ACK or NAK bytes no-ops, and the ENQ sent back invites the
    // next claim.
    response_.clear();
    if (!options_.eotInsteadOfEnq)
        return Say(greeting());
    Reply reply = Say(std::string(1, kEot), "response acknowledged, EOT and hanging up as asked");
    reply.hangUp = true;
    return reply;
}

VisaSwitch::Reply VisaSwitch::resendResponse()
{
    return Say(response_, "NAK for the response, sending it again");
}

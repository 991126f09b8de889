/*
 * Shares one port's incoming bytes among its TApdDataPacket matchers. Bytes collect in buffer_,
 * and scanned_ marks how far the waiting matchers have been shown. While one matcher captures a
 * packet, only its end search runs. Handlers run under HoldWhile, during which new bytes wait in
 * held_ and scanning is not re-entered. After each scan, bytes no matcher can still need are
 * dropped.
 */
#include "ports/packet_hub.h"

#include "ports/data_packet.h"

#include <algorithm>

PacketHub& PacketHub::For(TApdWinsockPort& port)
{
    // Keeps one hub per port: it is found among the port's direct children, or created on first
    // use with the port as its Qt parent.
    auto* hub = port.findChild<PacketHub*>(QString(), Qt::FindDirectChildrenOnly);
    return hub ? *hub : *new PacketHub(port);
}

PacketHub::PacketHub(TApdWinsockPort& port) : QObject(&port), port_(port)
{
    port_.AddListener(this, ListenerRank::PacketMatcher);
}

// Runs while the port itself is being destroyed: only the matchers are told.
PacketHub::~PacketHub()
{
    for (TApdDataPacket* matcher : matchers_)
        matcher->hub_ = nullptr;
}

void PacketHub::Add(TApdDataPacket* matcher)
{
    matchers_.push_back(matcher);
}

void PacketHub::Remove(TApdDataPacket* matcher)
{
    // A removed matcher that was capturing frees the port for the others.
    if (capturing_ == matcher)
        capturing_ = nullptr;
    std::erase(matchers_, matcher);
}

void PacketHub::PortAvail(int count)
{
    std::string bytes = port_.GetBlock(count);
    // Inside a handler the buffer may be mid-change, so new bytes wait until the outermost handler
    // returns.
    if (handlerDepth_ > 0) {
        held_ += bytes;
        return;
    }
    buffer_ += bytes;
    Scan();
}

void PacketHub::PortOpened()
{
    for (TApdDataPacket* matcher : matchers_)
        if (matcher->Enabled())
            matcher->Arm();
}

void PacketHub::PortClosing()
{
    // Everything buffered is discarded. enabled_ is left alone, so PortOpened arms the same
    // matchers again.
    buffer_.clear();
    held_.clear();
    scanned_ = 0;
    capturing_ = nullptr;
    for (TApdDataPacket* matcher : matchers_) {
        matcher->captureTimer_.stop();
        matcher->mode_ = dpIdle;
    }
}

void PacketHub::Scan()
{
    // A call from inside a handler or from within its own loop returns at once; the running loop
    // sees the new state.
    if (handlerDepth_ > 0 || scanning_)
        return;
    scanning_ = true;
    for (;;) {
        if (capturing_) {
            TApdDataPacket& matcher = *capturing_;
            if (!matcher.EndReached(buffer_))
                break;
            // The end search's next position is the first byte after the end string.
            Complete(matcher, matcher.endSearch_.next);
            continue;
        }
        if (scanned_ >= buffer_.size() || !ScanOneByte())
            break;
    }
    DropUnheldBytes();
    scanning_ = false;
}

// Shows the next byte to every waiting matcher in turn; true while scanning
// should go on.
bool PacketHub::ScanOneByte()
{
    // Iterates over a copy because handlers run from Complete may add or remove matchers. List
    // order decides which matcher wins when two start strings end on the same byte.
    for (TApdDataPacket* matcher : std::vector<TApdDataPacket*>(matchers_)) {
        if (matcher->mode_ != dpWaitStart)
            continue;
        if (!matcher->Advance(matcher->startSearch_, matcher->start_, buffer_))
            continue;
        matcher->packetStart_ = matcher->startSearch_.candidate;
        if (matcher->HasEndCondition()) {
            ++scanned_;
            BeginCapture(*matcher);
        } else {
            // With no end condition, the packet is the start string alone and is delivered at
            // once.
            Complete(*matcher, matcher->startSearch_.next);
        }
        return true;
    }
    ++scanned_;
    return true;
}

void PacketHub::BeginCapture(TApdDataPacket& matcher)
{
    // Bytes ahead of the packet belong to nobody now.
    size_t start = matcher.packetStart_;
    // Example: a start at 5 with scanned_ at 8 leaves the packet at position 0 and scanned_ at 3.
    buffer_.erase(0, start);
    matcher.packetStart_ = 0;
    scanned_ -= start;
    capturing_ = &matcher;
    matcher.StartCapture();
    for (TApdDataPacket* other : matchers_)
        if (other != &matcher && other->mode_ == dpWaitStart)
            other->startSearch_ = {scanned_, scanned_};
}

void PacketHub::Complete(TApdDataPacket& matcher, size_t end)
{
    // Taken before the erase below removes the packet's bytes.
    std::string data = matcher.PacketData(buffer_, end);
    capturing_ = nullptr;
    matcher.Disarm();
    buffer_.erase(0, end);
    scanned_ = 0;
    // The other waiting matchers restart at the front of what is left.
    ResetWaitingMatchers();
    HoldWhile([&] {
        matcher.Deliver(data);
        // Re-armed after the handler when AutoEnable is on, unless the handler already enabled it.
        if (matcher.autoEnable_ && !matcher.Enabled())
            matcher.SetEnabled(true);
    });
}

void PacketHub::TimedOut(TApdDataPacket& matcher)
{
    // A timer that fires after its capture has ended changes nothing.
    if (capturing_ != &matcher)
        return;
    capturing_ = nullptr;
    matcher.Disarm();
    // The started packet and everything after it are discarded, and scanning resumes past whatever
    // precedes it.
    buffer_.erase(matcher.packetStart_);
    scanned_ = buffer_.size();
    ResetWaitingMatchers();
    HoldWhile([&] { matcher.ReportTimeout(); });
    // Processes the bytes held back while the timeout handler ran.
    Scan();
}

void PacketHub::Released(TApdDataPacket& matcher)
{
    if (capturing_ == &matcher)
        capturing_ = nullptr;
}

template <typename Handler>
void PacketHub::HoldWhile(Handler handler)
{
    // Nested handlers share the counter; held bytes join the buffer only when the outermost one
    // returns.
    ++handlerDepth_;
    handler();
    --handlerDepth_;
    if (handlerDepth_ == 0) {
        buffer_ += held_;
        held_.clear();
    }
}

void PacketHub::ResetWaitingMatchers()
{
    for (TApdDataPacket* matcher : matchers_)
        if (matcher->mode_ == dpWaitStart)
            matcher->startSearch_ = {scanned_, scanned_};
}

// Bytes that no waiting matcher may still need are gone for good; a matcher
// armed later does not see them.
void PacketHub::DropUnheldBytes()
{
    // A capture keeps its bytes until it completes or times out.
    if (capturing_)
        return;
    // Example: scanned_ at 10 and a waiting matcher whose candidate is 7 erase seven bytes,
    // leaving scanned_ at 3 and that candidate at 0.
    size_t keep = scanned_;
    for (TApdDataPacket* matcher : matchers_)
        if (matcher->mode_ == dpWaitStart)
            keep = std::min(keep, matcher->startSearch_.candidate);
    if (keep == 0)
        return;
    buffer_.erase(0, keep);
    scanned_ -= keep;
    for (TApdDataPacket* matcher : matchers_) {
        if (matcher->mode_ != dpWaitStart)
            continue;
        matcher->startSearch_.candidate -= keep;
        matcher->startSearch_.next -= keep;
    }
}

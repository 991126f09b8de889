/*
 * Implements the in-process null-modem pair. Each NullModemPair owns a Cable registered under an
 * id, and each opened end is a NullModemEnd that occupies one of the cable's two slots and treats
 * the other slot as its peer. Written bytes go straight into the peer's inbox, and line changes
 * update the peer's remembered levels. Both are announced through queued signals, so nothing
 * reaches a port from inside its own call. OpenNullModemEnd parses a path back into a cable and a
 * side.
 */
#include "ports/null_modem.h"

#include "ports/port_errors.h"

#include <cerrno>
#include <map>

namespace {

const std::string kPrefix = "nullmodem:";

class NullModemEnd;

} // namespace

// ends holds the open end of each side, null while that side is closed; unplugged blocks opening a
// side until PlugIn.
struct NullModemPair::Cable {
    int id = 0;
    NullModemEnd* ends[2] = {nullptr, nullptr};
    bool unplugged[2] = {false, false};
};

namespace {

// Maps cable ids to weak references, so the registry never keeps a cable alive; the pair and its
// open ends share ownership.
std::map<int, std::weak_ptr<NullModemPair::Cable>>& Cables()
{
    static std::map<int, std::weak_ptr<NullModemPair::Cable>> cables;
    return cables;
}

class NullModemEnd : public PortDevice {
public:
    NullModemEnd(std::shared_ptr<NullModemPair::Cable> cable, int side, bool dtr, bool rts)
        : cable_(std::move(cable)), side_(side), dtr_(dtr), rts_(rts)
    {
        // The end takes its slot before notifying, and adopts the peer's current outputs as
        // already seen, so the peer's standing lines are not reported to it as changes.
        cable_->ends[side_] = this;
        if (const NullModemEnd* peer = Peer()) {
            seenCts_ = peer->rts_;
            seenDtr_ = peer->dtr_;
        }
        // Offers all three lines; NotifyPeer passes on only those that differ from what the peer
        // last saw.
        NotifyPeer(msDSRDelta | msDCDDelta | msCTSDelta, dtr_, rts_);
    }

    ~NullModemEnd() override { Close(); }

    // The end leaves the cable at once; its port hears of it from the
    // event loop, as from a serial driver.
    void Unplug()
    {
        Close();
        QMetaObject::invokeMethod(this, [this] { emit Lost(EIO); }, Qt::QueuedConnection);
    }

    void Close() override
    {
        // Once this end has left its slot, through Unplug or an earlier Close, a further Close
        // (the destructor's, say) does nothing.
        if (cable_->ends[side_] != this)
            return;
        // Dropping DTR and RTS makes the peer see DSR, DCD and CTS fall, as when a cable end is
        // pulled.
        NotifyPeer(msDSRDelta | msDCDDelta | msCTSDelta, false, false);
        cable_->ends[side_] = nullptr;
        inbox_.clear();
    }

    QByteArray Read(qint64 max) override
    {
        // Oldest bytes go first: with 10 bytes waiting and max 4, four are returned and six stay.
        const QByteArray data = inbox_.left(max);
        inbox_.remove(0, data.size());
        return data;
    }

    qint64 Write(const QByteArray& data) override
    {
        NullModemEnd* peer = Peer();
        // Bytes count as sent even with no peer, so they vanish as on an unconnected cable.
        if (peer && cable_->ends[side_] == this)
            peer->Deliver(data);
        return data.size();
    }

    // Delivery is immediate, so nothing is ever waiting to leave.
    qint64 BytesQueued() const override { return 0; }
    void SetReadSuspended(bool suspended) override { suspended_ = suspended; }

    void SetOutputLines(bool dtr, bool rts) override
    {
        int changes = 0;
        // DTR feeds the peer's DSR and DCD, RTS its CTS.
        if (dtr != dtr_)
            changes |= msDSRDelta | msDCDDelta;
        if (rts != rts_)
            changes |= msCTSDelta;
        dtr_ = dtr;
        rts_ = rts;
        if (changes)
            NotifyPeer(changes, dtr_, rts_);
    }

    ModemLevels Levels() const override
    {
        const NullModemEnd* peer = Peer();
        if (!peer)
            return {};
        // Crossed wiring: the peer's RTS is this end's CTS, and its DTR is both DSR and DCD. Ring
        // never rises, and with no peer every line reads low.
        return ModemLevels{peer->rts_, peer->dtr_, peer->dtr_, false};
    }

private:
    NullModemEnd* Peer() const { return cable_->ends[1 - side_]; }

    void Deliver(const QByteArray& data)
    {
        inbox_.append(data);
        // Reported from the event loop, never from inside the writer's call.
        QMetaObject::invokeMethod(this, [this] {
            // Checked when the queued call runs, so a read that emptied the inbox in between, or a
            // suspension, suppresses the signal.
            if (!suspended_ && !inbox_.isEmpty())
                emit ReadyRead();
        }, Qt::QueuedConnection);
    }

    void NotifyPeer(int changes, bool dtr, bool rts)
    {
        NullModemEnd* peer = Peer();
        if (!peer)
            return;
        // Only lines whose level really moved count as changes for the peer.
        int moved = 0;
        if ((changes & msCTSDelta) && peer->seenCts_ != rts)
            moved |= msCTSDelta;
        if ((changes & (msDSRDelta | msDCDDelta)) && peer->seenDtr_ != dtr)
            moved |= msDSRDelta | msDCDDelta;
        // The seen levels follow every notification, so a line that rises and falls across two
        // calls yields two changes, not none.
        peer->seenCts_ = rts;
        peer->seenDtr_ = dtr;
        if (moved)
            QMetaObject::invokeMethod(peer, [peer, moved] { emit peer->StatusChanged(moved, 0); },
                                      Qt::QueuedConnection);
    }

    std::shared_ptr<NullModemPair::Cable> cable_;
    int side_;
    bool dtr_;
    bool rts_;
    bool suspended_ = false;
    bool seenCts_ = false;
    bool seenDtr_ = false;
    QByteArray inbox_;
};

int NextCableId()
{
    // Ids start at 1 and only grow, so a destroyed pair's path never names a later pair.
    static int next = 0;
    return ++next;
}

} // namespace

NullModemPair::NullModemPair() : cable_(std::make_shared<Cable>())
{
    cable_->id = NextCableId();
    Cables()[cable_->id] = cable_;
}

NullModemPair::~NullModemPair()
{
    // Removing the id makes both paths unopenable; ends already open keep the cable through their
    // own references.
    Cables().erase(cable_->id);
}

void NullModemPair::InjectStatus(bool atEndA, bool ring, int lineConditions)
{
    NullModemEnd* end = cable_->ends[atEndA ? 0 : 1];
    if (!end)
        return;
    const int modemChanges = ring ? msRingDelta : 0;
    // ring adds msRingDelta, and lineConditions pass through unchanged.
    QMetaObject::invokeMethod(end, [end, modemChanges, lineConditions] {
        emit end->StatusChanged(modemChanges, lineConditions);
    }, Qt::QueuedConnection);
}

void NullModemPair::Unplug(bool atEndA)
{
    const int index = atEndA ? 0 : 1;
    cable_->unplugged[index] = true;
    // The flag is set whether or not the end is open, so a closed end also stays unopenable until
    // PlugIn.
    if (NullModemEnd* end = cable_->ends[index])
        end->Unplug();
}

void NullModemPair::PlugIn(bool atEndA)
{
    // Only lifts the block; it opens no end.
    cable_->unplugged[atEndA ? 0 : 1] = false;
}

std::string NullModemPair::PathA() const
{
    // For cable 3 this gives "nullmodem:3:a".
    return kPrefix + std::to_string(cable_->id) + ":a";
}

std::string NullModemPair::PathB() const
{
    return kPrefix + std::to_string(cable_->id) + ":b";
}

bool IsNullModemPath(const std::string& path)
{
    // rfind starting at position 0 only tests for the prefix at the very start.
    return path.rfind(kPrefix, 0) == 0;
}

std::unique_ptr<PortDevice> OpenNullModemEnd(const std::string& path, bool dtr, bool rts)
{
    // For "nullmodem:3:b", rest is "3:b", the id text is "3" and the side is "b". A path without a
    // second colon gets an empty side and fails below.
    const std::string rest = path.substr(kPrefix.size());
    const size_t colon = rest.find(':');
    const std::string side = colon == std::string::npos ? "" : rest.substr(colon + 1);
    int id = 0;
    try {
        // stoi raises on a non-numeric id, which is turned into the same ENOENT as an unknown
        // cable.
        id = std::stoi(rest.substr(0, colon));
    } catch (const std::exception&) {
        throw EPortError(ENOENT, "Cannot open " + path + ": no such null-modem end");
    }
    const auto found = Cables().find(id);
    // An entry exists only while its pair does; lock turns the weak reference into shared
    // ownership for the new end.
    std::shared_ptr<NullModemPair::Cable> cable = found == Cables().end() ? nullptr : found->second.lock();
    if (!cable || (side != "a" && side != "b"))
        throw EPortError(ENOENT, "Cannot open " + path + ": no such null-modem end");
    const int index = side == "a" ? 0 : 1;
    // Checks run in order: unknown cable or side, then an unplugged end (ENOENT), then an end
    // already open (EBUSY).
    if (cable->unplugged[index])
        throw EPortError(ENOENT, "Cannot open " + path + ": " + PortErrorText(ENOENT));
    if (cable->ends[index])
        throw EPortError(EBUSY, path + " is in use by another port");
    return std::make_unique<NullModemEnd>(cable, index, dtr, rts);
}

/*
 * Drives a communications port over a serial line, a handed-over line, a null-modem end or a TCP
 * socket, keeping its own input and output byte buffers between the program and the device.
 * Settings are only accepted while the port is closed. SetOpen builds the device, wires its
 * notifications to FillInput, FlushOutput and OnDeviceStatus, and tells the listeners. Arriving
 * bytes go through FillInput into input_. A queued DispatchAvail then shares them among the
 * listeners and the OnTriggerAvail handler, and Consume drops as many as the reader that read the
 * most. openPeriod_ is bumped at each open and each close, so any loop that calls out to listeners
 * stops once a callback has closed or reopened the port.
 */
#include "ports/comm_port.h"

#include "base/format_text.h"
#include "config/com_ports.h"
#include "config/settings.h"
#include "ports/null_modem.h"
#include "ports/port_ticks.h"
#include "ports/socket_device.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

TApdWinsockPort::TApdWinsockPort(QObject* parent) : QObject(parent) {}

TApdWinsockPort::~TApdWinsockPort()
{
    if (Open())
        CloseDevice();
    // A line handed over by AttachTapiLine but never adopted by an open is still owned here, so it
    // is closed with the port.
    if (tapiLine_ >= 0)
        ::close(tapiLine_);
}

// --- Settings ---

void TApdWinsockPort::RequireClosed(const char* what) const
{
    // Every setter goes through this check, so changing a setting on an open port raises instead
    // of waiting for the next open; what names the setting in the message.
    if (Open())
        throw EPortError(ecBadSetting, FormatText("%s can only be changed while the port is closed", what));
}

void TApdWinsockPort::SetDeviceLayer(TDeviceLayer layer)
{
    RequireClosed("DeviceLayer");
    deviceLayer_ = layer;
}

void TApdWinsockPort::SetTapiMode(TTapiMode mode)
{
    RequireClosed("TapiMode");
    tapiMode_ = mode;
}

void TApdWinsockPort::SetComNumber(int number)
{
    RequireClosed("ComNumber");
    comNumber_ = number;
}

void TApdWinsockPort::SetDevicePath(const std::string& path)
{
    RequireClosed("DevicePath");
    devicePath_ = path;
}

void TApdWinsockPort::SetBaud(int baud)
{
    RequireClosed("Baud");
    line_.baud = baud;
}

void TApdWinsockPort::SetParity(TParity parity)
{
    RequireClosed("Parity");
    line_.parity = parity;
}

void TApdWinsockPort::SetDataBits(int bits)
{
    RequireClosed("DataBits");
    line_.dataBits = bits;
}

void TApdWinsockPort::SetStopBits(int bits)
{
    RequireClosed("StopBits");
    line_.stopBits = bits;
}

void TApdWinsockPort::SetInSize(int size)
{
    RequireClosed("InSize");
    // Zero or negative sizes are refused; FillInput computes its room as inSize_ minus what is
    // waiting, so with no room it would never read.
    if (size <= 0)
        throw EPortError(ecBadSetting, FormatText("Invalid input buffer size %d", size));
    inSize_ = size;
}

void TApdWinsockPort::SetOutSize(int size)
{
    RequireClosed("OutSize");
    if (size <= 0)
        throw EPortError(ecBadSetting, FormatText("Invalid output buffer size %d", size));
    outSize_ = size;
}

void TApdWinsockPort::SetHWFlowOptions(THWFlowOptions options)
{
    RequireClosed("HWFlowOptions");
    hwFlow_ = options;
}

void TApdWinsockPort::SetSWFlowOptions(TSWFlowOptions options)
{
    RequireClosed("SWFlowOptions");
    swFlow_ = options;
}

void TApdWinsockPort::SetBufferFull(int count)
{
    RequireClosed("BufferFull");
    bufferFull_ = count;
}

void TApdWinsockPort::SetBufferResume(int count)
{
    RequireClosed("BufferResume");
    bufferResume_ = count;
}

void TApdWinsockPort::SetXOnChar(unsigned char c)
{
    RequireClosed("XOnChar");
    xOnChar_ = c;
}

void TApdWinsockPort::SetXOffChar(unsigned char c)
{
    RequireClosed("XOffChar");
    xOffChar_ = c;
}

void TApdWinsockPort::SetWsAddress(const std::string& address)
{
    RequireClosed("WsAddress");
    wsAddress_ = address;
}

void TApdWinsockPort::SetWsPort(const std::string& port)
{
    RequireClosed("WsPort");
    wsPort_ = port;
}

void TApdWinsockPort::SetWsTelnet(bool telnet)
{
    RequireClosed("WsTelnet");
    wsTelnet_ = telnet;
}

void TApdWinsockPort::SetWsOwnRelay(bool ownRelay)
{
    RequireClosed("WsOwnRelay");
    wsOwnRelay_ = ownRelay;
}

bool TApdWinsockPort::TelnetActive() const
{
    // Telnet filtering applies only to socket ports; wsTelnet_ is ignored on a serial port.
    return deviceLayer_ == dlWinsock && wsTelnet_;
}

void TApdWinsockPort::AttachTapiLine(int fd, const std::string& alreadyRead)
{
    RequireClosed("The handed-over line");
    // A line attached earlier and not yet adopted is owned by the port, so it is closed before
    // being replaced.
    if (tapiLine_ >= 0)
        ::close(tapiLine_);
    tapiLine_ = fd;
    // Kept apart from input_ until OpenSerialDevice moves it in, so these bytes come ahead of
    // anything read from the line.
    tapiLineInput_ = QByteArray::fromStdString(alreadyRead);
}

// --- Opening and closing ---

void TApdWinsockPort::SetOpen(bool open)
{
    // Opening an open port, or closing a closed one, does nothing.
    if (open == Open())
        return;
    if (!open) {
        CloseDevice();
        return;
    }
    // OpenDevice raises before device_ is assigned, so a failed open leaves the port closed.
    device_ = OpenDevice();
    // A new open period; the per-open state below is reset for it.
    ++openPeriod_;
    socketEnded_ = false;
    inputThrottled_ = false;
    peerSentXOff_ = false;
    deltas_ = 0;
    telnet_ = TelnetFilter();
    lastModemChanges_ = 0;
    lastLineConditions_ = 0;
    // These connections come from the device, so the disconnect(this) call in CloseDevice severs
    // all of them at once.
    connect(device_.get(), &PortDevice::ReadyRead, this, &TApdWinsockPort::FillInput);
    connect(device_.get(), &PortDevice::ReadyWrite, this, &TApdWinsockPort::FlushOutput);
    connect(device_.get(), &PortDevice::StatusChanged, this, &TApdWinsockPort::OnDeviceStatus);
    // The port closes before OnDeviceLost is emitted, so that handler already sees the port
    // closed.
    connect(device_.get(), &PortDevice::Lost, this, [this](int code) {
        CloseDevice();
        emit OnDeviceLost(code);
    });
    if (socketDevice_) {
        // Output queued while the connection was being made goes out as soon as the connection is
        // up.
        connect(socketDevice_, &SocketDevice::Connected, this, [this] {
            FlushOutput();
            emit OnWsConnect();
        });
        // Bytes still held by the socket are drained before the disconnect is reported;
        // socketEnded_ makes later writes raise ecNotConnected.
        connect(socketDevice_, &SocketDevice::Disconnected, this, [this] {
            socketEnded_ = true;
            FillInput();
            emit OnWsDisconnect();
        });
        connect(socketDevice_, &SocketDevice::Failed, this, [this](int code) {
            socketEnded_ = true;
            emit OnWsError(code);
        });
    }
    const quint64 period = openPeriod_;
    // A listener may close or reopen the port from PortOpened; the period check stops the loop
    // then, and StillListening skips listeners that an earlier one removed from the snapshot.
    for (PortListener* listener : ListenersInOrder()) {
        if (period != openPeriod_)
            return;
        if (StillListening(listener))
            listener->PortOpened();
    }
    FillInput();
    // input_ may already hold the handed-over bytes even when FillInput read nothing new, so the
    // notification is scheduled from the buffer itself.
    if (!input_.isEmpty())
        ScheduleAvail();
}

bool TApdWinsockPort::Connected() const
{
    return socketDevice_ && socketDevice_->IsConnected();
}

std::unique_ptr<PortDevice> TApdWinsockPort::OpenDevice()
{
    if (deviceLayer_ == dlWinsock)
        return OpenSocketDevice();
    return OpenSerialDevice();
}

std::unique_ptr<PortDevice> TApdWinsockPort::OpenSocketDevice()
{
    if (wsAddress_.empty())
        throw EPortError(ecBadSetting, "No host name or address given for the socket port");
    auto link = wsOwnRelay_ ? SocketDevice::Link::OwnRelay : SocketDevice::Link::Any;
    auto device = std::make_unique<SocketDevice>(wsAddress_, wsPort_, inSize_, link);
    // A non-owning view of the same object as device_, used for the socket-only signals and by
    // Connected(); CloseDevice clears it.
    socketDevice_ = device.get();
    return device;
}

std::unique_ptr<PortDevice> TApdWinsockPort::OpenSerialDevice()
{
    // Only tmOn adopts a handed-over line; tmAuto and tmOff both open a device path.
    if (tapiMode_ == tmOn) {
        if (tapiLine_ < 0)
            throw EPortError(ecPortNotOpen, "No line has been handed over to the port");
        auto device = SerialLineDevice::Adopt(tapiLine_, dtr_, rts_);
        // The descriptor now belongs to the device, so the destructor no longer closes it.
        tapiLine_ = -1;
        input_ = tapiLineInput_;
        tapiLineInput_.clear();
        // The line's own speed and framing replace the configured ones, so Baud() and the other
        // getters report what the line really uses.
        line_ = device->CurrentSettings();
        serialDevice_ = device.get();
        return device;
    }
    const std::string path = SerialDevicePath();
    if (IsNullModemPath(path))
        return OpenNullModemEnd(path, dtr_, rts_);
    auto device = SerialLineDevice::Open(path, line_, dtr_, rts_);
    serialDevice_ = device.get();
    return device;
}

std::string TApdWinsockPort::SerialDevicePath() const
{
    if (!devicePath_.empty())
        return devicePath_;
    // COM numbers start at 1; the default of 0 means none is configured.
    if (comNumber_ < 1)
        throw EPortError(ecNoComPort);
    try {
        return ComPortDevice(comNumber_);
    } catch (const std::exception& e) {
        // A lookup failure is raised again as a bad setting that names the COM number.
        throw EPortError(ecBadSetting, FormatText("Cannot find the device of COM%d: %s", comNumber_, e.what()));
    }
}

int TApdWinsockPort::DetachLine()
{
    // A socket port or a null-modem end returns -1 and stays open.
    if (!serialDevice_)
        return -1;
    // The descriptor is taken from the device before CloseDevice runs; the caller owns it from
    // here on.
    const int fd = serialDevice_->Release();
    CloseDevice();
    return fd;
}

void TApdWinsockPort::CloseDevice()
{
    // Reentry guard: a PortClosing handler, or a Lost signal raised during the close, would
    // otherwise start a second close.
    if (closing_)
        return;
    closing_ = true;
    // Clears closing_ on every exit, including the early returns and a listener that raises.
    struct EndClosing {
        bool& flag;
        ~EndClosing() { flag = false; }
    } endClosing{closing_};
    const quint64 period = openPeriod_;
    for (PortListener* listener : ListenersInOrder()) {
        if (StillListening(listener))
            listener->PortClosing();
        // The close is abandoned once a listener's call has changed the period or left the port
        // without a device.
        if (period != openPeriod_ || !Open())
            return;
    }
    // Bumped before anything is torn down, so loops still running in this period see that it has
    // ended.
    ++openPeriod_;
    for (auto& entry : triggers_) {
        if (entry.second.timer) {
            entry.second.timer->stop();
            // The timer may be the one whose timeout is on the stack, so it is stopped and deleted
            // later rather than destroyed here.
            entry.second.timer.release()->deleteLater();
        }
    }
    triggers_.clear();
    // The device may be the sender of the notification that led here, so it
    // lets go of its line now and is deleted from the event loop.
    PortDevice* device = device_.release();
    device->disconnect(this);
    device->Close();
    device->deleteLater();
    serialDevice_ = nullptr;
    socketDevice_ = nullptr;
    input_.clear();
    output_.clear();
    sharedReadPos_ = 0;
    // The output lines go back to high, so the next open raises DTR and RTS unless they are set
    // low while closed.
    dtr_ = true;
    rts_ = true;
}

// --- Control lines and modem status ---

void TApdWinsockPort::SetDTR(bool level)
{
    dtr_ = level;
    // While closed, the level is only remembered; OpenSerialDevice passes it to the device.
    if (Open())
        ApplyOutputLines();
}

void TApdWinsockPort::SetRTS(bool level)
{
    rts_ = level;
    if (Open())
        ApplyOutputLines();
}

void TApdWinsockPort::ApplyOutputLines()
{
    // While input is throttled, the lines chosen in the hardware flow options go out low whatever
    // level was requested; with hwfUseRTS, rts_ true and inputThrottled_ true, RTS goes out low.
    const bool dropDtr = inputThrottled_ && (hwFlow_ & hwfUseDTR);
    const bool dropRts = inputThrottled_ && (hwFlow_ & hwfUseRTS);
    device_->SetOutputLines(dtr_ && !dropDtr, rts_ && !dropRts);
}

bool TApdWinsockPort::CTS()
{
    RequireOpen();
    // Reading the level acknowledges its change flag, as DeltaCTS would.
    deltas_ &= ~msCTSDelta;
    return device_->Levels().cts;
}

bool TApdWinsockPort::DSR()
{
    RequireOpen();
    deltas_ &= ~msDSRDelta;
    return device_->Levels().dsr;
}

bool TApdWinsockPort::DCD()
{
    RequireOpen();
    return device_->Levels().dcd;
}

bool TApdWinsockPort::RI()
{
    RequireOpen();
    return device_->Levels().ri;
}

ModemLevels TApdWinsockPort::PeekModemLevels() const
{
    // When closed this gives default levels instead of raising, for watchers that poll.
    return Open() ? device_->Levels() : ModemLevels{};
}

static bool TakeFlag(int& flags, int flag)
{
    // Test and clear in one step, so each change is reported by one call only.
    const bool set = (flags & flag) != 0;
    flags &= ~flag;
    return set;
}

bool TApdWinsockPort::DeltaCTS()
{
    RequireOpen();
    return TakeFlag(deltas_, msCTSDelta);
}

bool TApdWinsockPort::DeltaDSR()
{
    RequireOpen();
    return TakeFlag(deltas_, msDSRDelta);
}

// --- Output ---

void TApdWinsockPort::RequireOpen() const
{
    if (!Open())
        throw EPortError(ecPortNotOpen);
}

void TApdWinsockPort::PutChar(char c)
{
    PutBlock(&c, 1);
}

void TApdWinsockPort::PutString(const std::string& bytes)
{
    PutBlock(bytes.data(), static_cast<int>(bytes.size()));
}

void TApdWinsockPort::PutBlock(const char* bytes, int count)
{
    RequireOpen();
    // After the socket has disconnected or failed, writes raise instead of queueing bytes that can
    // never be sent.
    if (socketEnded_)
        throw EPortError(ecNotConnected);
    if (count < 0)
        throw EPortError(ecBadSetting, FormatText("Invalid byte count %d", count));
    QByteArray data(bytes, count);
    // Escaping comes before the space check, so the check counts the bytes that will really be
    // sent.
    if (TelnetActive())
        data = TelnetFilter::Escape(data);
    const int space = OutBuffFree();
    // All or nothing: nothing is queued when the block does not fit.
    if (data.size() > space)
        throw EPortError(ecOutputBufferFull,
                         FormatText("Output buffer full: %d bytes do not fit in %d free bytes",
                                    static_cast<int>(data.size()), space));
    // A zero-length put still checks the open and connected state, then does nothing.
    if (count == 0)
        return;
    output_.append(data);
    // Sends at once where it can; whatever the device does not take stays in output_.
    FlushOutput();
    const quint64 period = openPeriod_;
    for (PortListener* listener : ListenersInOrder()) {
        if (period != openPeriod_)
            return;
        if (StillListening(listener))
            listener->PortWritten(count);
    }
}

int TApdWinsockPort::OutBuffUsed() const
{
    if (!Open())
        return 0;
    return static_cast<int>(output_.size() + device_->BytesQueued());
}

int TApdWinsockPort::OutBuffFree() const
{
    RequireOpen();
    // Counts the port's buffer and the device's queue together; with outSize_ 4096, 1000 bytes in
    // output_ and 96 queued, 3000 bytes are free.
    return std::max(0, outSize_ - OutBuffUsed());
}

bool TApdWinsockPort::TransmitHeld()
{
    // Flow control holds output only on serial ports; sockets are never held.
    if (deviceLayer_ != dlWin32)
        return false;
    if (hwFlow_ & (hwfRequireCTS | hwfRequireDSR)) {
        const ModemLevels levels = device_->Levels();
        if ((hwFlow_ & hwfRequireCTS) && !levels.cts)
            return true;
        if ((hwFlow_ & hwfRequireDSR) && !levels.dsr)
            return true;
    }
    // An XOFF from the peer holds output until FillInput sees an XON.
    return peerSentXOff_;
}

void TApdWinsockPort::FlushOutput()
{
    if (!Open() || output_.isEmpty() || TransmitHeld())
        return;
    // The device may take only part; the rest waits for the next ReadyWrite, arrival or modem
    // change.
    const qint64 taken = device_->Write(output_);
    output_.remove(0, taken);
}

void TApdWinsockPort::SendFlowChar(unsigned char c)
{
    // Flow characters go ahead of anything waiting in the output buffer.
    device_->Write(QByteArray(1, static_cast<char>(c)));
}

// --- Input ---

void TApdWinsockPort::FillInput()
{
    if (!Open())
        return;
    // XON and XOFF from the peer are watched only on serial ports whose software flow covers
    // transmission, and are then swallowed rather than stored.
    const bool watchFlowChars = deviceLayer_ == dlWin32 && (swFlow_ == swfTransmit || swFlow_ == swfBoth);
    bool arrived = false;
    for (;;) {
        // With inSize_ 4096 and 4000 bytes waiting the room is 96, so at most 96 bytes are read;
        // with no room, device reads are suspended.
        const int room = inSize_ - static_cast<int>(input_.size());
        device_->SetReadSuspended(room <= 0);
        if (room <= 0)
            break;
        QByteArray data = device_->Read(room);
        if (data.isEmpty())
            break;
        if (TelnetActive()) {
            QByteArray replies;
            // Telnet negotiation is stripped from the data, and the replies are written straight
            // to the device, ahead of output_.
            data = telnet_.Receive(data, replies);
            device_->Write(replies);
        }
        for (char c : data) {
            const auto byte = static_cast<unsigned char>(c);
            if (watchFlowChars && byte == xOffChar_) {
                peerSentXOff_ = true;
            } else if (watchFlowChars && byte == xOnChar_) {
                peerSentXOff_ = false;
            } else {
                input_.append(c);
                arrived = true;
            }
        }
    }
    // Checked once after the loop, so a single check covers every byte stored.
    CheckInputThrottle();
    // An XON in this batch releases output that was held.
    if (!peerSentXOff_)
        FlushOutput();
    // Only stored bytes lead to a notification; a batch that holds nothing but flow characters
    // does not.
    if (arrived)
        ScheduleAvail();
}

void TApdWinsockPort::CheckInputThrottle()
{
    if (deviceLayer_ != dlWin32)
        return;
    const bool byLines = (hwFlow_ & (hwfUseDTR | hwfUseRTS)) != 0;
    const bool byChars = swFlow_ == swfReceive || swFlow_ == swfBoth;
    if (!byLines && !byChars)
        return;
    const int used = static_cast<int>(input_.size());
    // Hysteresis: with the defaults 3686 and 409, throttling starts when 3686 bytes are waiting
    // and ends only once reads bring the count down to 409.
    if (!inputThrottled_ && used >= bufferFull_) {
        inputThrottled_ = true;
        if (byChars)
            SendFlowChar(xOffChar_);
    } else if (inputThrottled_ && used <= bufferResume_) {
        inputThrottled_ = false;
        if (byChars)
            SendFlowChar(xOnChar_);
    } else {
        // No change of state, so the lines need no update.
        return;
    }
    if (byLines)
        ApplyOutputLines();
}

void TApdWinsockPort::ScheduleAvail()
{
    // Arrivals before the event loop runs coalesce into one notification, which reports everything
    // waiting by then.
    if (availScheduled_)
        return;
    availScheduled_ = true;
    QMetaObject::invokeMethod(this, [this] {
        availScheduled_ = false;
        DispatchAvail();
    }, Qt::QueuedConnection);
}

void TApdWinsockPort::DispatchAvail()
{
    // The queued call may run after the port has closed, or after the bytes were read outside a
    // notification.
    if (!Open() || input_.isEmpty())
        return;
    if (dispatchingAvail_) {
        // A handler is pumping events inside the current notification; the
        // new bytes are reported once it has finished.
        availAfterDispatch_ = true;
        return;
    }
    // Settles the shared read even when a handler raises: what was read by
    // then is consumed and the next arrival is reported again.
    struct SharedRead {
        TApdWinsockPort& port;
        const quint64 period = port.openPeriod_;
        int mostRead = 0;
        // Tracks the furthest any reader got: if a listener reads 5 bytes and the handler reads
        // 12, then 12 bytes are consumed.
        void Note() { mostRead = std::max(mostRead, port.sharedReadPos_); }
        bool SamePeriod() const { return period == port.openPeriod_; }
        ~SharedRead()
        {
            port.dispatchingAvail_ = false;
            port.sharedReadPos_ = 0;
            // After a close or reopen the buffer belongs to another period, so nothing is consumed
            // from it.
            if (SamePeriod())
                port.Consume(mostRead);
            if (port.availAfterDispatch_) {
                port.availAfterDispatch_ = false;
                port.ScheduleAvail();
            }
        }
    };
    dispatchingAvail_ = true;
    SharedRead read{*this};
    // Every reader is told the same count, fixed before any listener runs.
    const int count = static_cast<int>(input_.size());
    for (PortListener* listener : ListenersInOrder()) {
        if (!StillListening(listener))
            continue;
        // Each listener starts reading from the first byte.
        sharedReadPos_ = 0;
        listener->PortAvail(count);
        // A listener has closed or reopened the port; the destructor then consumes nothing.
        if (!read.SamePeriod())
            return;
        read.Note();
    }
    sharedReadPos_ = 0;
    // The program's handler runs after all listeners and also starts at the first byte.
    emit OnTriggerAvail(count);
    if (read.SamePeriod())
        read.Note();
}

void TApdWinsockPort::Consume(int count)
{
    if (count <= 0)
        return;
    input_.remove(0, count);
    // Removing bytes may lift the throttle and makes room for bytes the device held back while
    // input_ was full.
    CheckInputThrottle();
    FillInput();
}

bool TApdWinsockPort::CharReady() const
{
    return InBuffUsed() > 0;
}

int TApdWinsockPort::InBuffUsed() const
{
    RequireOpen();
    const int waiting = static_cast<int>(input_.size());
    // During a notification the count is what the current reader has left; with 20 bytes waiting
    // and 8 read so far, it is 12.
    return dispatchingAvail_ ? waiting - sharedReadPos_ : waiting;
}

char TApdWinsockPort::GetChar()
{
    if (InBuffUsed() < 1)
        throw EBufferIsEmpty();
    // A shared read only advances the reader's position; the bytes stay until the notification
    // ends.
    if (dispatchingAvail_)
        return input_.at(sharedReadPos_++);
    const char c = input_.at(0);
    Consume(1);
    return c;
}

std::string TApdWinsockPort::GetBlock(int count)
{
    // A count of 0 returns an empty string; a negative count raises.
    if (count < 0 || InBuffUsed() < count)
        throw EBufferIsEmpty();
    if (dispatchingAvail_) {
        std::string block(input_.constData() + sharedReadPos_, static_cast<size_t>(count));
        sharedReadPos_ += count;
        return block;
    }
    std::string block(input_.constData(), static_cast<size_t>(count));
    Consume(count);
    return block;
}

// --- Triggers ---

quint16 TApdWinsockPort::NewHandle()
{
    // Walks forward from the last handle, wrapping at 0xFFFF and skipping 0 and handles in use,
    // and tries each other value once before giving up.
    for (int tries = 0; tries < 0xFFFF; ++tries) {
        ++lastHandle_;
        if (lastHandle_ != 0 && !triggers_.count(lastHandle_))
            return lastHandle_;
    }
    throw EPortError(ecNoTriggerHandle);
}

quint16 TApdWinsockPort::AddStatusTrigger(TStatusTriggerKind kind)
{
    RequireOpen();
    const quint16 handle = NewHandle();
    // A new status trigger starts disarmed with an empty mask; SetStatusTrigger supplies both.
    Trigger& trigger = triggers_[handle];
    trigger.kind = kind == stModem ? Trigger::Modem : Trigger::Line;
    return handle;
}

void TApdWinsockPort::SetStatusTrigger(quint16 handle, int mask, bool activate)
{
    const auto found = triggers_.find(handle);
    // Unknown handles, such as those dropped when the port closed, are ignored.
    if (found == triggers_.end())
        return;
    if (found->second.kind == Trigger::Timer)
        throw EPortError(ecUnknownTrigger, FormatText("Trigger %u is not a status trigger", handle));
    found->second.mask = mask;
    found->second.armed = activate;
}

quint16 TApdWinsockPort::AddTimerTrigger()
{
    RequireOpen();
    const quint16 handle = NewHandle();
    Trigger& trigger = triggers_[handle];
    trigger.kind = Trigger::Timer;
    trigger.timer = std::make_unique<QTimer>();
    trigger.timer->setSingleShot(true);
    trigger.timer->setTimerType(Qt::PreciseTimer);
    // The lambda captures the handle rather than the trigger, so FireTimerTrigger looks the
    // trigger up again and ignores an expiry after its removal.
    connect(trigger.timer.get(), &QTimer::timeout, this, [this, handle] { FireTimerTrigger(handle); });
    return handle;
}

void TApdWinsockPort::SetTimerTrigger(quint16 handle, int ticks, bool activate)
{
    const auto found = triggers_.find(handle);
    if (found == triggers_.end())
        return;
    Trigger& trigger = found->second;
    if (trigger.kind != Trigger::Timer)
        throw EPortError(ecUnknownTrigger, FormatText("Trigger %u is not a timer trigger", handle));
    trigger.armed = activate;
    if (activate)
        trigger.timer->start(std::max(0, ticks) * kTickMs);
    else
        trigger.timer->stop();
}

void TApdWinsockPort::RemoveTrigger(quint16 handle)
{
    const auto found = triggers_.find(handle);
    if (found == triggers_.end())
        return;
    if (found->second.timer) {
        // It may be the timer whose expiry is being reported right now.
        found->second.timer->stop();
        found->second.timer.release()->deleteLater();
    }
    triggers_.erase(found);
}

void TApdWinsockPort::OnDeviceStatus(int modemChanges, int lineConditions)
{
    // Change flags accumulate until CTS, DSR or the Delta calls clear them.
    deltas_ |= modemChanges;
    lastModemChanges_ = modemChanges;
    lastLineConditions_ = lineConditions;
    if (modemChanges)
        FlushOutput();
    // Matching triggers are disarmed and collected before any callback runs, so callbacks may add
    // or remove triggers without disturbing this walk of the map; each one fires once until it is
    // rearmed.
    std::vector<std::pair<quint16, Trigger::Kind>> fired;
    for (auto& [handle, trigger] : triggers_) {
        if (!trigger.armed)
            continue;
        // Timer triggers see 0 and never match here.
        const int seen = trigger.kind == Trigger::Modem ? modemChanges
                       : trigger.kind == Trigger::Line  ? lineConditions
                                                        : 0;
        if (trigger.mask & seen) {
            trigger.armed = false;
            fired.emplace_back(handle, trigger.kind);
        }
    }
    const quint64 period = openPeriod_;
    for (const auto& [handle, kind] : fired) {
        if (period != openPeriod_)
            return;
        FireStatusTrigger(handle, kind);
    }
}

void TApdWinsockPort::FireStatusTrigger(quint16 handle, Trigger::Kind kind)
{
    const quint64 period = openPeriod_;
    for (PortListener* listener : ListenersInOrder()) {
        if (StillListening(listener))
            listener->PortStatus(handle);
        if (period != openPeriod_)
            return;
    }
    emit OnTriggerStatus(handle);
    // OnTriggerModemStatus follows only for modem triggers, and only if the OnTriggerStatus
    // handler left the period unchanged.
    if (period == openPeriod_ && kind == Trigger::Modem)
        emit OnTriggerModemStatus();
}

void TApdWinsockPort::FireTimerTrigger(quint16 handle)
{
    const auto found = triggers_.find(handle);
    if (found == triggers_.end())
        return;
    // Single shot: the trigger is disarmed before the callbacks, which may rearm it.
    found->second.armed = false;
    const quint64 period = openPeriod_;
    for (PortListener* listener : ListenersInOrder()) {
        if (StillListening(listener))
            listener->PortTimer(handle);
        if (period != openPeriod_)
            return;
    }
    emit OnTriggerTimer(handle);
}

// --- Listeners ---

void TApdWinsockPort::AddListener(PortListener* listener, ListenerRank rank)
{
    // Adding a listener a second time keeps its first rank.
    if (!StillListening(listener))
        listeners_.push_back(Listener{listener, rank});
}

void TApdWinsockPort::RemoveListener(PortListener* listener)
{
    std::erase_if(listeners_, [listener](const Listener& l) { return l.listener == listener; });
}

bool TApdWinsockPort::StillListening(PortListener* listener) const
{
    return std::any_of(listeners_.begin(), listeners_.end(),
                       [listener](const Listener& l) { return l.listener == listener; });
}

std::vector<PortListener*> TApdWinsockPort::ListenersInOrder() const
{
    // Works on a copy, so listeners may add or remove listeners during a notification; callers
    // recheck StillListening, and the stable sort keeps the order of adding within a rank.
    std::vector<Listener> ordered = listeners_;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Listener& a, const Listener& b) { return a.rank < b.rank; });
    std::vector<PortListener*> result;
    for (const Listener& l : ordered)
        result.push_back(l.listener);
    return result;
}

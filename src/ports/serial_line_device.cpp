/*
 * Drives a Linux serial line through a non-blocking descriptor as a PortDevice. Open configures a
 * device node, while Adopt takes over a descriptor as it stands; both then set the output lines
 * and start watching. Notifiers report readability and, after a short write, writability. One
 * timer polls the modem lines and kernel counters into StatusChanged, and for opened paths another
 * checks that the node still exists. Any sign that the device is gone ends in one queued Lost and
 * silences the watchers.
 */
#include "ports/serial_line_device.h"

#include "base/format_text.h"
#include "ports/port_errors.h"
#include "ports/port_ticks.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

namespace {

constexpr int kPresencePollMs = 1000;

struct SpeedCode {
    int baud;
    speed_t code;
};

// Only these rates are accepted; each pairs a baud number with its termios speed constant.
constexpr SpeedCode kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

speed_t SpeedCodeFor(int baud)
{
    for (const SpeedCode& s : kSpeeds)
        if (s.baud == baud)
            return s.code;
    // An unlisted rate such as 14400 fails here, before any setting is touched.
    throw EPortError(ecBadSetting, FormatText("Unsupported line speed %d", baud));
}

int BaudFor(speed_t code)
{
    for (const SpeedCode& s : kSpeeds)
        if (s.code == code)
            return s.baud;
    // A speed code outside the table reads back as baud 0.
    return 0;
}

tcflag_t DataBitsFlag(int dataBits)
{
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    case 8: return CS8;
    default: throw EPortError(ecBadSetting, FormatText("Unsupported data bits %d", dataBits));
    }
}

tcflag_t ParityFlags(TParity parity)
{
    switch (parity) {
    case pNone: return 0;
    case pOdd: return PARENB | PARODD;
    case pEven: return PARENB;
    // CMSPAR fixes the parity bit: with PARODD it is always 1 (mark), without it always 0 (space).
    case pMark: return PARENB | PARODD | CMSPAR;
    case pSpace: return PARENB | CMSPAR;
    }
    // Reached only for a value outside the enum's cases.
    throw EPortError(ecBadSetting, FormatText("Unsupported parity %d", static_cast<int>(parity)));
}

EPortError SystemError(const std::string& what)
{
    // errno is saved first, since building the message may change it.
    const int code = errno;
    return EPortError(code, what + ": " + std::strerror(code));
}

} // namespace

void SetLineTermios(termios& tio, const LineSettings& settings)
{
    // Stop bits, speed and framing are all checked before tio changes, so a bad setting leaves it
    // as it was.
    if (settings.stopBits != 1 && settings.stopBits != 2)
        throw EPortError(ecBadSetting, FormatText("Unsupported stop bits %d", settings.stopBits));
    const speed_t speed = SpeedCodeFor(settings.baud);
    const tcflag_t framing = DataBitsFlag(settings.dataBits) | ParityFlags(settings.parity);
    // Raw mode turns off line editing, echo and character translation.
    cfmakeraw(&tio);
    // Clears every framing and flow bit so only the new choices remain; RTS/CTS flow control stays
    // off.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL keeps the modem lines from governing open and read; CREAD turns the receiver on.
    tio.c_cflag |= CLOCAL | CREAD | framing;
    if (settings.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    // XON/XOFF flow control is off too, so those bytes pass through as data.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // A read waits for one byte with no inter-byte timer, although on the non-blocking descriptor
    // it returns at once anyway.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
}

LineSettings LineSettingsOf(const termios& tio)
{
    LineSettings settings;
    settings.baud = BaudFor(cfgetospeed(&tio));
    // Any size flag other than CS5 to CS7 reads back as eight bits.
    switch (tio.c_cflag & CSIZE) {
    case CS5: settings.dataBits = 5; break;
    case CS6: settings.dataBits = 6; break;
    case CS7: settings.dataBits = 7; break;
    default: settings.dataBits = 8; break;
    }
    settings.stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    if (!(tio.c_cflag & PARENB))
        settings.parity = pNone;
    else if (tio.c_cflag & CMSPAR)
        settings.parity = (tio.c_cflag & PARODD) ? pMark : pSpace;
    else
        settings.parity = (tio.c_cflag & PARODD) ? pOdd : pEven;
    return settings;
}

static void ApplyLineSettings(int fd, const LineSettings& settings)
{
    termios tio{};
    // Starts from the line's current attributes, so flags SetLineTermios leaves alone keep their
    // values.
    if (tcgetattr(fd, &tio) != 0)
        throw SystemError("Cannot read the line settings");
    SetLineTermios(tio, settings);
    // TCSANOW applies the settings at once, without waiting for output to drain.
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        throw SystemError("Cannot apply the line settings");
}

std::unique_ptr<SerialLineDevice> SerialLineDevice::Open(const std::string& path, const LineSettings& settings,
                                                         bool dtr, bool rts)
{
    // O_NOCTTY keeps the line from becoming the controlling terminal; O_NONBLOCK lets open return
    // without carrier and keeps reads and writes from blocking.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw SystemError("Cannot open " + path);
    // Like a COM port, a line serves one port of one program at a time.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The code is saved before close can change errno. The lock is advisory, so it keeps out
        // only others that also lock the node.
        const int code = errno;
        ::close(fd);
        throw EPortError(code, path + " is in use by another port");
    }
    // From here the device owns the descriptor, so its destructor closes it if a later check or
    // setting raises.
    std::unique_ptr<SerialLineDevice> device(new SerialLineDevice(fd));
    if (!isatty(fd))
        throw EPortError(ENOTTY, path + " is not a serial device");
    device->path_ = path;
    ApplyLineSettings(fd, settings);
    // Drops bytes left over in both directions from before the open.
    tcflush(fd, TCIOFLUSH);
    // Set after the settings, so the lines rise on a line that is already configured.
    device->SetOutputLines(dtr, rts);
    device->StartWatching();
    return device;
}

std::unique_ptr<SerialLineDevice> SerialLineDevice::Adopt(int fd, bool dtr, bool rts)
{
    // On this failure the descriptor stays with the caller, unclosed.
    if (fd < 0 || !isatty(fd))
        throw EPortError(ENOTTY, "The handed-over line is not a serial device");
    const int flags = fcntl(fd, F_GETFL);
    // The handed-over line keeps its settings; only non-blocking mode is added. No path is kept,
    // so presence is not polled.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::unique_ptr<SerialLineDevice> device(new SerialLineDevice(fd));
    device->SetOutputLines(dtr, rts);
    device->StartWatching();
    return device;
}

SerialLineDevice::SerialLineDevice(int fd) : fd_(fd)
{
    int bits = 0;
    // A line whose modem-control query fails, such as a pty, reports fixed levels and is never
    // polled.
    hasModemLines_ = ioctl(fd_, TIOCMGET, &bits) == 0;
    hasCounters_ = ReadCounters(counters_);
    // These baseline levels and counters are what PollStatus first compares against.
    levels_ = Levels();
}

SerialLineDevice::~SerialLineDevice()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int SerialLineDevice::Release()
{
    StopWatching();
    // fd_ becomes -1, so neither Close nor the destructor touches the handed-back descriptor.
    return std::exchange(fd_, -1);
}

void SerialLineDevice::Close()
{
    const int fd = Release();
    if (fd >= 0)
        ::close(fd);
}

// The notifiers may be reporting right now, so they are only disabled.
void SerialLineDevice::StopWatching()
{
    if (readNotifier_)
        readNotifier_->setEnabled(false);
    if (writeNotifier_)
        writeNotifier_->setEnabled(false);
    statusPoll_.stop();
    presencePoll_.stop();
}

void SerialLineDevice::StartWatching()
{
    readNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(readNotifier_.get(), &QSocketNotifier::activated, this, &SerialLineDevice::ReadyRead);
    writeNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
    // Stays off until a Write falls short. Each activation switches it off again, so ReadyWrite
    // comes once per short write.
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_.get(), &QSocketNotifier::activated, this, [this] {
        writeNotifier_->setEnabled(false);
        emit ReadyWrite();
    });
    if (hasModemLines_) {
        // The kernel keeps transition counters, so a change between two polls
        // (a short ring pulse) is not lost.
        connect(&statusPoll_, &QTimer::timeout, this, &SerialLineDevice::PollStatus);
        statusPoll_.start(kTickMs);
    }
    if (!path_.empty()) {
        // A removed device node may leave the descriptor quiet.
        connect(&presencePoll_, &QTimer::timeout, this, &SerialLineDevice::CheckPresence);
        presencePoll_.start(kPresencePollMs);
    }
}

bool SerialLineDevice::MeansGone(int code)
{
    // Errors that mean the device itself is gone, as opposed to a passing condition.
    return code == EIO || code == ENXIO || code == ENODEV;
}

void SerialLineDevice::ReportLost(int code)
{
    if (lostReported_)
        return;
    // Only the first report counts; readFailed_ makes every later Read return nothing.
    lostReported_ = true;
    readFailed_ = true;
    StopWatching();
    // Never from inside the port's own read or write.
    QMetaObject::invokeMethod(this, [this, code] { emit Lost(code); }, Qt::QueuedConnection);
}

void SerialLineDevice::CheckPresence()
{
    struct stat status {};
    if (::stat(path_.c_str(), &status) == 0)
        return;
    const int code = errno;
    // Other stat failures, such as a permission error, are not taken as removal.
    if (code == ENOENT || MeansGone(code))
        ReportLost(code);
}

LineSettings SerialLineDevice::CurrentSettings() const
{
    termios tio{};
    // A failed query yields default settings.
    if (tcgetattr(fd_, &tio) != 0)
        return LineSettings{};
    return LineSettingsOf(tio);
}

QByteArray SerialLineDevice::Read(qint64 max)
{
    // Nothing is read for a non-positive max or after a loss.
    if (max <= 0 || readFailed_)
        return {};
    QByteArray data(static_cast<qsizetype>(max), Qt::Uninitialized);
    const ssize_t n = ::read(fd_, data.data(), static_cast<size_t>(max));
    // No data yet, or an interrupted call, is not an error.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return {};
    if (n <= 0) {
        // The far end is gone (a hung-up line, an unplugged adapter, a pty
        // without its master): stop listening instead of waking up for the
        // same error forever. End of file on a line is its hang-up.
        ReportLost(n == 0 ? EIO : errno);
        return {};
    }
    // Shrinks the buffer to the bytes actually read.
    data.truncate(n);
    return data;
}

qint64 SerialLineDevice::Write(const QByteArray& data)
{
    if (data.isEmpty())
        return 0;
    const ssize_t n = ::write(fd_, data.constData(), static_cast<size_t>(data.size()));
    // Any other error, EAGAIN among them, counts as zero bytes taken.
    if (n < 0 && MeansGone(errno))
        ReportLost(errno);
    const qint64 taken = n > 0 ? n : 0;
    // A short write arms the write notifier so the port hears when it can send the rest; after a
    // loss it stays off.
    if (taken < data.size() && writeNotifier_ && !lostReported_)
        writeNotifier_->setEnabled(true);
    return taken;
}

qint64 SerialLineDevice::BytesQueued() const
{
    int queued = 0;
    // A failed query reports nothing queued.
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
}

void SerialLineDevice::SetReadSuspended(bool suspended)
{
    readSuspended_ = suspended;
    // Reporting resumes only if the device has not failed.
    if (readNotifier_)
        readNotifier_->setEnabled(!suspended && !readFailed_);
}

void SerialLineDevice::SetOutputLines(bool dtr, bool rts)
{
    if (!hasModemLines_)
        return;
    int bits = TIOCM_DTR;
    // DTR and RTS are raised or dropped separately, with bit-set and bit-clear ioctls.
    ioctl(fd_, dtr ? TIOCMBIS : TIOCMBIC, &bits);
    bits = TIOCM_RTS;
    ioctl(fd_, rts ? TIOCMBIS : TIOCMBIC, &bits);
}

ModemLevels SerialLineDevice::Levels() const
{
    // Without modem lines, CTS, DSR and DCD read high and ring reads low.
    if (!hasModemLines_)
        return ModemLevels{true, true, true, false};
    int bits = 0;
    // A failed query repeats the levels seen at the last poll.
    if (ioctl(fd_, TIOCMGET, &bits) != 0)
        return levels_;
    return ModemLevels{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_CAR) != 0,
                       (bits & TIOCM_RNG) != 0};
}

bool SerialLineDevice::ReadCounters(Counters& counters) const
{
    serial_icounter_struct icount{};
    // TIOCGICOUNT returns the driver's running counts of line transitions and errors; when it
    // fails, only the level comparison is used.
    if (ioctl(fd_, TIOCGICOUNT, &icount) != 0)
        return false;
    counters = Counters{icount.cts, icount.dsr, icount.rng, icount.dcd,
                        icount.frame, icount.parity, icount.overrun, icount.brk};
    return true;
}

void SerialLineDevice::PollStatus()
{
    int bits = 0;
    // Only errors meaning the device is gone stop the poll; others fall through to the level
    // checks.
    if (ioctl(fd_, TIOCMGET, &bits) != 0 && MeansGone(errno)) {
        ReportLost(errno);
        return;
    }
    const ModemLevels now = Levels();
    int modemChanges = 0;
    int lineConditions = 0;
    Counters counts;
    // Counters catch changes that came and went between polls: a ring count moving from 3 to 4
    // sets msRingDelta even though RI reads low at both polls.
    if (hasCounters_ && ReadCounters(counts)) {
        if (counts.cts != counters_.cts) modemChanges |= msCTSDelta;
        if (counts.dsr != counters_.dsr) modemChanges |= msDSRDelta;
        if (counts.dcd != counters_.dcd) modemChanges |= msDCDDelta;
        if (counts.rng != counters_.rng) modemChanges |= msRingDelta;
        if (counts.overrun != counters_.overrun) lineConditions |= lsOverrun;
        if (counts.parity != counters_.parity) lineConditions |= lsParity;
        if (counts.frame != counters_.frame) lineConditions |= lsFraming;
        if (counts.brk != counters_.brk) lineConditions |= lsBreak;
        counters_ = counts;
    }
    // The level comparison also covers lines whose counters are unavailable.
    if (now.cts != levels_.cts) modemChanges |= msCTSDelta;
    if (now.dsr != levels_.dsr) modemChanges |= msDSRDelta;
    if (now.dcd != levels_.dcd) modemChanges |= msDCDDelta;
    if (now.ri != levels_.ri) modemChanges |= msRingDelta;
    levels_ = now;
    if (modemChanges || lineConditions)
        emit StatusChanged(modemChanges, lineConditions);
}

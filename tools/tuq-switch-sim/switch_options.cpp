/*
 * Turns the command line into SwitchOptions. AddOptions declares every option with its help and
 * default, then ParseSwitchOptions lets Qt parse and reads each group through its own helper. The
 * helpers check ranges and combinations and report bad input through FailCommandLine. Modem and
 * network options exclude each other: ReadModemOptions rejects any option of the other mode first,
 * so for example ReadTlsOptions never sees --tls in modem mode. The description text is the user's
 * account of the framing, faults and modem behaviour.
 */
#include "switch_options.h"

#include "command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <openssl/ssl.h>

namespace {

// Shown by --help as the application description; it documents the frame layout, answer contents,
// faults and modem protocol, so a change to those belongs here too.
const char* const description =
    "A claims switch for tests and demonstrations. It listens on a TCP port\n"
    "(plain or TLS with a required client certificate) and reads claims in the\n"
    "upstream frame: a 4-byte big-endian total length (16 + data length), a\n"
    "12-byte sequence field and the claim data (at most 8192 bytes). Every\n"
    "claim is answered in the same frame with its sequence field unchanged.\n"
    "\n"
    "The answer is a paid NCPDP response in the claim's own version/release\n"
    "(\"51\" for 5.1, \"D0\" for D.0, \"F6\" for F6) built from the claim's\n"
    "request header: version/release, transaction code, transaction count,\n"
    "status 'A', service provider ID qualifier and ID, date of service; a\n"
    "message segment (AM20, F4 \"CLAIM PAID\"); per transaction a response\n"
    "status segment (AM21, \"ANP\", F3 authorization number) and, when the\n"
    "claim's transaction carries the fields EM and D2, a claim segment (AM22)\n"
    "echoing them.\n"
    "With --reject CODES every answer rejects the claim instead: the same\n"
    "header (status 'A'), F4 \"CLAIM REJECTED\", and per transaction the status\n"
    "\"ANR\", FA the number of codes and one FB field per code, then the claim\n"
    "segment. CODES are 1 to 5 two-character reject codes (digits and capital\n"
    "letters) one after the other, e.g. 7075 for the codes 70 and 75. It\n"
    "applies in modem mode too.\n"
    "\n"
    "With --twofish the claim data is decrypted and the answer data encrypted\n"
    "(fresh contexts per connection); headers stay clear.\n"
    "\n"
    "Faults (--delay, --no-answer, --close, --bad-length, --reverse) apply to\n"
    "every claim of a connection from the claim number --fault-from on; claims\n"
    "are counted per connection from 1. A reverse batch that never fills is\n"
    "not answered.\n"
    "\n"
    "On start it prints \"listening on HOST:PORT\" (with the real port when\n"
    "--port is 0). SIGTERM and SIGINT stop it cleanly.\n"
    "\n"
    "Modem mode (--modem DEVICE): instead of listening, the simulator plays the\n"
    "modem on a serial device (raw, 8N1, 19200 baud; a socat pty in tests) and\n"
    "the switch that answers its calls. In command mode it takes lines that\n"
    "start with AT and end in CR, echoes them (ATE0/ATE1; ATZ and AT&F turn\n"
    "echo back on) and answers with verbose result codes: OK, ERROR (V0 too:\n"
    "numeric result codes are not offered), and for a dial (ATD, ATDT or ATDP\n"
    "and a number) CONNECT <speed>, BUSY or NO CARRIER. ATH/ATH0 and ATZ hang\n"
    "up. Other lines are ignored.\n"
    "\n"
    "On a call the switch sends ENQ right after CONNECT and reads claim frames:\n"
    "STX, claim, ETX and the check byte (XOR of the claim and ETX, low 7 bits).\n"
    "A frame with a wrong check byte gets NAK; a good one gets the paid\n"
    "response above in the same framing. The caller answers ACK, and the switch\n"
    "sends ENQ for the next claim; or NAK, and the same response frame comes\n"
    "again. EOT from the caller ends the call. When the switch hangs up, the\n"
    "modem says NO CARRIER and returns to command mode. \"+++\" outside a frame\n"
    "(no guard time needed) answers OK and holds the call in command mode: ATO\n"
    "goes back on line, ATH hangs up. A pty carries no DTR, so a caller that\n"
    "closes the device cannot be seen: an AT command line arriving outside a\n"
    "frame during a call counts as the caller having dropped the line, and the\n"
    "call ends without a word before the command is answered. Bytes sent while\n"
    "the caller has the device closed wait in the pty for its next open. If the\n"
    "device goes away (socat ended) it is opened again as soon as it is back,\n"
    "for up to 30 seconds.\n"
    "\n"
    "On start it prints \"modem on DEVICE\"; each dial, claim and hang-up is\n"
    "logged on standard error. The faults (--busy, --no-carrier, --no-enq,\n"
    "--nak-first, --bad-lrc, --silent-after-frame, --eot-instead-of-enq)\n"
    "only apply with --modem; the network options do not.";

int TlsVersion(const QString& text)
{
    // Any text other than these four versions fails; the result is an OpenSSL protocol version
    // constant for TlsOptions.maxVersion.
    if (text == "1.0")
        return TLS1_VERSION;
    if (text == "1.1")
        return TLS1_1_VERSION;
    if (text == "1.2")
        return TLS1_2_VERSION;
    if (text == "1.3")
        return TLS1_3_VERSION;
    FailCommandLine("--tls-max needs 1.0, 1.1, 1.2 or 1.3");
}

void AddOptions(QCommandLineParser& parser)
{
    parser.addHelpOption();
    parser.addVersionOption();
    // Entries with a value name take an argument, and a fourth element is the default that value
    // returns when the option is absent. isSet still reports only options given on the command
    // line, which the mode checks below rely on.
    parser.addOptions({
        {"host", "Address to listen on, IPv4 or IPv6 (default 127.0.0.1).", "address", "127.0.0.1"},
        {"port", "Port to listen on; 0 picks a free one (default 6101).", "port", "6101"},
        {"tls", "Speak TLS (1.2 or later); needs --cert and --ca."},
        {"cert", "Server certificate file (PEM).", "file"},
        {"key", "Server private key file (PEM); default: the --cert file.", "file"},
        {"key-password", "Password of an encrypted server key.", "password"},
        {"ca", "CA file that client certificates must verify against.", "file"},
        {"tls-max", "Offer at most this TLS version (1.0, 1.1, 1.2, 1.3). Below 1.2 "
                    "only that version is offered, to test clients that refuse it.", "version"},
        {"twofish", "Claim and answer data are Twofish-encrypted."},
        {"delay", "Answer each claim this many milliseconds after it arrived.", "ms", "0"},
        {"no-answer", "Read claims but never answer them."},
        {"close", "Close the connection when a claim arrives, without answering."},
        {"bad-length", "Write this number into the answer's length field instead of the "
                       "true total length (8209 = 16 + 8193 is over the limit).", "value"},
        {"reverse", "Hold answers until this many claims are in, then send them last "
                    "first.", "count", "0"},
        {"fault-from", "Apply the faults from this claim number of a connection on "
                       "(default 1).", "number", "1"},
        {"verbose", "Print one line per claim and answer on standard error."},
        {"reject", "Reject every claim with these reject codes (1 to 5 two-character codes, "
                   "e.g. 7075) instead of paying it.", "codes"},
        {"modem", "Play modem and switch on this serial device instead of listening.", "device"},
        {"connect-speed", "The speed the modem reports in CONNECT (default 9600).", "bps", "9600"},
        {"busy", "The first N dials answer BUSY.", "N", "0"},
        {"no-carrier", "Every dial answers NO CARRIER."},
        {"no-enq", "Connect, but the switch never sends ENQ."},
        {"nak-first", "The first good claim frame of a call gets NAK, so it is sent again."},
        {"bad-lrc", "The first response frame of a call has a wrong check byte; the "
                    "caller's NAK brings the right frame."},
        {"silent-after-frame", "Never answer a claim frame."},
        {"eot-instead-of-enq", "After the caller's ACK send EOT instead of ENQ and hang up."},
    });
}

TlsOptions ReadTlsOptions(const QCommandLineParser& parser)
{
    TlsOptions tls;
    // --cert, --ca and the rest are read even without --tls; only an enabled TLS needs --cert and
    // --ca.
    tls.enabled = parser.isSet("tls");
    tls.certFile = parser.value("cert").toStdString();
    // Without --key the key is read from the certificate file, so one PEM file can hold both.
    tls.keyFile = parser.isSet("key") ? parser.value("key").toStdString() : tls.certFile;
    tls.keyPassword = parser.value("key-password").toStdString();
    tls.caFile = parser.value("ca").toStdString();
    // Without --tls-max, maxVersion keeps the TlsOptions default.
    if (parser.isSet("tls-max"))
        tls.maxVersion = TlsVersion(parser.value("tls-max"));
    if (tls.enabled && (tls.certFile.empty() || tls.caFile.empty()))
        FailCommandLine("--tls needs --cert and --ca");
    return tls;
}

FaultOptions ReadFaultOptions(const QCommandLineParser& parser)
{
    FaultOptions faults;
    // Each NumberOption call names the allowed range; the delay goes up to one hour in
    // milliseconds.
    faults.delayMs = static_cast<int>(NumberOption(parser, "delay", 0, 3600000));
    faults.noAnswer = parser.isSet("no-answer");
    faults.closeConnection = parser.isSet("close");
    // lengthField stays empty unless the option is given; the range is the full unsigned 32-bit
    // range, so the cast loses nothing and any value can be written into the 4-byte field.
    if (parser.isSet("bad-length"))
        faults.lengthField = static_cast<std::uint32_t>(NumberOption(parser, "bad-length", 0, 0xFFFFFFFFLL));
    faults.reverseBatch = static_cast<int>(NumberOption(parser, "reverse", 0, 100000));
    // At least 1, since claims are counted from 1 on each connection.
    faults.fromClaim = static_cast<int>(NumberOption(parser, "fault-from", 1, 100000000));
    // A claim cannot both go unanswered on an open connection and close it.
    if (faults.noAnswer && faults.closeConnection)
        FailCommandLine("--no-answer and --close exclude each other");
    return faults;
}

// Options that apply only when listening; --reject is in neither list since it applies to both
// modes.
const QStringList networkOnly = {"host", "port", "tls", "cert", "key", "key-password", "ca", "tls-max",
                                   "twofish", "delay", "no-answer", "close", "bad-length", "reverse",
                                   "fault-from", "verbose"};
// Modem faults and the CONNECT speed, which need --modem.
const QStringList modemOnly = {"connect-speed", "busy", "no-carrier", "no-enq", "nak-first",
                                 "bad-lrc", "silent-after-frame", "eot-instead-of-enq"};

// 1 to 5 codes, as many as a D.0 or F6 response carries, so that the answer
// suits 5.1, D.0 and F6 claims alike.
std::string ReadRejectCodes(const QCommandLineParser& parser)
{
    constexpr int maxCodes = 5;
    const QString codes = parser.value("reject");
    // Example: 7075 has an even length of 4, at most 10, and only digits, so it gives the codes 70
    // and 75; 707 (odd length) or 7a (lower case) fail.
    bool valid = !codes.isEmpty() && codes.size() % 2 == 0 && codes.size() <= 2 * maxCodes;
    for (const QChar c : codes)
        valid = valid && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'));
    // When --reject is absent the value is empty and invalid, but no error is raised, and the
    // empty string means paid answers.
    if (parser.isSet("reject") && !valid)
        FailCommandLine("--reject needs 1 to 5 two-character reject codes of digits and capital letters, e.g. 7075");
    return codes.toStdString();
}

ModemOptions ReadModemOptions(const QCommandLineParser& parser)
{
    const bool modem = parser.isSet("modem");
    // In modem mode any network option is an error; otherwise any modem option is: --busy 2 alone
    // gives "--busy needs --modem".
    for (const QString& name : modem ? networkOnly : modemOnly)
        if (parser.isSet(name))
            FailCommandLine(QString(modem ? "--%1 does not apply to --modem" : "--%1 needs --modem").arg(name));
    ModemOptions options;
    options.device = parser.value("modem").toStdString();
    // An explicit empty device would otherwise pass as network mode, since main takes an empty
    // device to mean listening.
    if (modem && options.device.empty())
        FailCommandLine("--modem needs a device");
    // Read in network mode too, where only the defaults (9600, 0) can appear, and they lie inside
    // the ranges.
    options.connectSpeed = static_cast<int>(NumberOption(parser, "connect-speed", 300, 1000000));
    options.busyDials = static_cast<int>(NumberOption(parser, "busy", 0, 100000));
    options.noCarrier = parser.isSet("no-carrier");
    options.noEnq = parser.isSet("no-enq");
    options.nakFirst = parser.isSet("nak-first");
    options.badLrc = parser.isSet("bad-lrc");
    options.silentAfterFrame = parser.isSet("silent-after-frame");
    options.eotInsteadOfEnq = parser.isSet("eot-instead-of-enq");
    return options;
}

}  // namespace

SwitchOptions ParseSwitchOptions(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    AddOptions(parser);
    // process handles --help, --version and unknown options before anything is read.
    parser.process(app);
    RejectPositionalArguments(parser);

    SwitchOptions options;
    // First, so that an option of the other mode is named as such.
    options.modem = ReadModemOptions(parser);
    options.host = parser.value("host").toStdString();
    // The range 0 to 65535 fits the uint16_t cast; per the help, 0 lets the system pick a free
    // port.
    options.port = static_cast<std::uint16_t>(NumberOption(parser, "port", 0, 65535));
    options.twofish = parser.isSet("twofish");
    options.verbose = parser.isSet("verbose");
    // Read in both modes; empty means every claim is paid.
    options.rejectCodes = ReadRejectCodes(parser);
    options.tls = ReadTlsOptions(parser);
    // Faults are read in modem mode too, where only their defaults can appear.
    options.faults = ReadFaultOptions(parser);
    return options;
}

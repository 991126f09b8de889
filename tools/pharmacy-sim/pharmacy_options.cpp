/*
 * Turns the command line into PharmacyOptions for one of two modes, serial when --serial is given
 * and socket otherwise. ParsePharmacyOptions declares every option of both modes with its default,
 * lets the Qt parser handle help, version and unknown options, refuses positional arguments and
 * the pairing of --port with --serial, then hands the parser to SocketOptions or SerialOptions.
 * Each of those first refuses options that belong only to the other mode, then reads and
 * range-checks its own values. Every refusal goes through FailCommandLine with a message naming
 * the option.
 */
#include "pharmacy_options.h"

#include "command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

// The --help text; it also spells out the checks each mode makes and the exit statuses 0, 1 and 2,
// so it has to change whenever the run code or those statuses change.
const char* const description =
    "A pharmacy system for tests, benchmarks and checking an installation.\n"
    "\n"
    "Socket mode (--port): opens --connections connections to an inbound\n"
    "socket port at once and sends --claims claims on each, one after the\n"
    "other: every claim waits for its reply before the next is sent. With\n"
    "--outstanding N up to N claims of a connection wait for their replies\n"
    "at once, as a pipelining peer sends them; replies may then come in any\n"
    "order and are matched to their claims by the sequence field.\n"
    "Framings: \"mxsock\" (24-byte claim header \"01\" \"00\" \"000540\", 8-digit\n"
    "sequence, 6-digit length) or \"tuq\" (4-byte big-endian total length and a\n"
    "12-byte sequence field); with --twofish the claim and reply data are\n"
    "Twofish-encrypted with fresh contexts per connection. Every reply must\n"
    "repeat its claim's header and sequence field and declare a length of at\n"
    "most 8192. A connection stops at its first wrong or missing reply; its\n"
    "remaining claims count as failed.\n"
    "\n"
    "Serial mode (--serial DEVICE): dials out through Corvane's modem on a\n"
    "serial line (raw, 8N1, no flow control), as the pharmacy system of\n"
    "--profile does. Give --profile, --baud, --lrc and --visa2 as Corvane's\n"
    "serial settings are (PharmacyConfig, Baud, Lrc, Visa2). Each call sends\n"
    "\"ATE1V1\" (\"ATE0V1\" with --echo off), \"ATZ\" and \"ATDT\" + --phone, each\n"
    "ended by CR, and checks every byte the modem answers: the echo or CR LF,\n"
    "\"OK\" (profile 1: no OK and no CR LF), the profile's CONNECT report with\n"
    "the --baud speed (profile 1: \"9\"), one ENQ (two in profiles 2 and 7).\n"
    "A claim goes as STX, claim, ETX and, with --lrc, the check byte; its\n"
    "response must come framed the same way with a right check byte, and is\n"
    "acknowledged with ACK (the letter v in profile 6; --nak-first answers the\n"
    "first response with NAK and expects it again, unchanged). VISA I: one\n"
    "claim per call; the modem ends the call with EOT and its NO CARRIER report\n"
    "and the next claim dials again. VISA II (--visa2): after each\n"
    "acknowledgement the modem sends ENQ and the next claim goes on the same\n"
    "call; at the end \"ATH0\" (or \"+++\" with --hangup plus) must bring the\n"
    "NO CARRIER report. The run stops at the first wrong or missing byte and\n"
    "says what was expected and what came.\n"
    "Profiles: 0 Unspecified, 1 3PM Xenix Multi-Tech, 2 HCC Synercom US\n"
    "Robotics Sportster V.92, 3 WinTapi US Robotics Courier V.Everything,\n"
    "4 McKesson Pharmaserve For Windows 09/2004, 5 McKesson Pharmaserve For\n"
    "Windows 33.6, 6 Zadall, 7 HCC Synercom US Robotics Sportster V.92 DTR2CD.\n"
    "\n"
    "The claims are NCPDP billing claims (B1) with one transaction whose\n"
    "prescription number (D2) differs per claim: version 5.1 (\"51\", seven-digit\n"
    "prescription numbers) or, with --ncpdp-version D.0, version D.0 (\"D0\",\n"
    "twelve digits) or, with --ncpdp-version F6, version F6 (\"F6\", twelve\n"
    "digits as in D.0). Every reply must begin with the claim's version/release\n"
    "and transaction code and carry no prescription number but the claim's.\n"
    "\n"
    "At the end one line gives the counts, claims per second and the reply\n"
    "latency p50/p99 (claim sent to reply received). The exit status is 0 only\n"
    "when every claim got a right reply, 1 when one did not, 2 for a wrong\n"
    "command line.";

// Options only one mode reads; RejectOptionsOfOtherMode uses these lists to refuse them in the
// other mode. --claims, --timeout, --expect-paid and --ncpdp-version are shared and appear in
// neither list.
const QStringList socketOnly{"host", "port", "framing", "twofish", "connections", "outstanding"};
const QStringList serialOnly{"profile", "baud", "echo", "phone", "lrc", "visa2", "hangup", "nak-first"};

// Returns true for yes and false for no; any other text, an empty value included, is a
// command-line error. An option without a default must be tested with isSet first, as --echo is,
// or its empty value fails here.
bool ChoiceOption(const QCommandLineParser& parser, const QString& name, const QString& yes, const QString& no)
{
    const QString value = parser.value(name);
    if (value != yes && value != no)
        FailCommandLine(QString("--%1 needs %2 or %3").arg(name, yes, no));
    return value == yes;
}

// Only the exact spellings 5.1, D.0 and F6 are accepted; "D0" or "f6", for example, fail.
NcpdpVersion VersionOption(const QCommandLineParser& parser)
{
    const QString text = parser.value("ncpdp-version");
    if (text == "5.1")
        return NcpdpVersion::V51;
    if (text == "D.0")
        return NcpdpVersion::D0;
    if (text == "F6")
        return NcpdpVersion::F6;
    FailCommandLine("--ncpdp-version needs 5.1, D.0 or F6");
}

// The default "mxsock" gives MxSock and "tuq" gives TuqHeader; any other text fails.
InboundFraming FramingOption(const QString& text)
{
    if (text == "mxsock")
        return InboundFraming::MxSock;
    if (text == "tuq")
        return InboundFraming::TuqHeader;
    FailCommandLine("--framing needs mxsock or tuq");
}

// isSet reports only options given on the command line, so a declared default such as --profile's
// 0 does not trip this check.
void RejectOptionsOfOtherMode(const QCommandLineParser& parser, const QStringList& names, const char* mode)
{
    for (const QString& name : names)
        if (parser.isSet(name))
            FailCommandLine(QString("--%1 belongs to the %2 mode").arg(name, mode));
}

SocketLoadOptions SocketOptions(const QCommandLineParser& parser)
{
    RejectOptionsOfOtherMode(parser, serialOnly, "serial");
    // Socket mode is chosen merely by --serial being absent, and --port has no default, so a run
    // without either gets this message asking for a mode.
    if (!parser.isSet("port"))
        FailCommandLine("give --port (socket mode) or --serial (serial mode)");
    SocketLoadOptions options;
    options.host = parser.value("host").toStdString();
    // The range 1 to 65535 passed to NumberOption matches std::uint16_t, so an in-range value
    // survives the cast unchanged.
    options.port = static_cast<std::uint16_t>(NumberOption(parser, "port", 1, 65535));
    options.framing = FramingOption(parser.value("framing"));
    options.twofish = parser.isSet("twofish");
    options.connections = static_cast<int>(NumberOption(parser, "connections", 1, 9999));
    options.claimsPerConnection = static_cast<int>(NumberOption(parser, "claims", 1, 99999));
    // How many claims of one connection may wait for replies at once; 1 sends each claim only
    // after the previous reply.
    options.outstanding = static_cast<int>(NumberOption(parser, "outstanding", 1, 1000));
    options.replyTimeoutSeconds = static_cast<int>(NumberOption(parser, "timeout", 1, 86400));
    options.expectPaid = parser.isSet("expect-paid");
    options.version = VersionOption(parser);
    return options;
}

SerialLoadOptions SerialOptions(const QCommandLineParser& parser)
{
    RejectOptionsOfOtherMode(parser, socketOnly, "socket");
    SerialLoadOptions options;
    options.device = parser.value("serial").toStdString();
    // The profile number also selects the answers ModemDialogue predicts for the modem.
    options.profile = static_cast<int>(NumberOption(parser, "profile", 0, 7));
    options.baud = static_cast<int>(NumberOption(parser, "baud", 50, 4000000));
    // Without --echo the default follows the profile: off for profile 1, on for the others, the
    // same setting ModemDialogue starts from.
    options.echo = parser.isSet("echo") ? ChoiceOption(parser, "echo", "on", "off") : options.profile != 1;
    options.phone = parser.value("phone").toStdString();
    // The dial string must be non-empty and hold only digits and the dial characters , - * # W.
    if (options.phone.empty() || options.phone.find_first_not_of("0123456789,-*#W") != std::string::npos)
        FailCommandLine("--phone needs digits (and , - * # W)");
    options.lrc = parser.isSet("lrc");
    options.visa2 = parser.isSet("visa2");
    // Read even for VISA I: --hangup defaults to "ath", so hangupWithEscape stays false unless
    // "plus" is given.
    options.hangupWithEscape = ChoiceOption(parser, "hangup", "plus", "ath");
    // Tested with isSet, not the value, so an explicit --hangup ath without --visa2 is refused
    // too, while the default is not.
    if (parser.isSet("hangup") && !options.visa2)
        FailCommandLine("--hangup applies to VISA II calls (--visa2) only");
    options.nakFirst = parser.isSet("nak-first");
    // In serial mode --claims counts all claims of the run, not claims per connection.
    options.claims = static_cast<int>(NumberOption(parser, "claims", 1, 99999));
    options.timeoutSeconds = static_cast<int>(NumberOption(parser, "timeout", 1, 86400));
    options.expectPaid = parser.isSet("expect-paid");
    options.version = VersionOption(parser);
    return options;
}

}  // namespace

// Builds the parser, declares each option with its help line and default, decides the mode and
// fills the matching part of PharmacyOptions; the other part keeps its member defaults.
PharmacyOptions ParsePharmacyOptions(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {"host", "Socket mode: address of the inbound port, IPv4 or IPv6 (default 127.0.0.1).", "address", "127.0.0.1"},
        {"port", "Socket mode: the inbound port.", "port"},
        {"framing", "Socket mode: mxsock (default) or tuq.", "framing", "mxsock"},
        {"twofish", "Socket mode: encrypt claim data and decrypt reply data with Twofish."},
        {"connections", "Socket mode: concurrent connections (default 1).", "count", "1"},
        {"outstanding", "Socket mode: claims in flight per connection (default 1).", "count", "1"},
        {"serial", "Serial mode: the serial device, e.g. /dev/ttyS0.", "device"},
        {"profile", "Serial mode: the pharmacy-system profile, 0 to 7 (default 0).", "number", "0"},
        {"baud", "Serial mode: line speed, also expected in the CONNECT report (default 19200).", "speed",
         "19200"},
        {"echo", "Serial mode: on or off, the echo the command lines ask for (default on; off in profile 1).",
         "setting"},
        {"phone", "Serial mode: the number dialled (default 5550100).", "digits", "5550100"},
        {"lrc", "Serial mode: claims and responses carry the LRC check byte after ETX."},
        {"visa2", "Serial mode: VISA II, all claims on one call (default VISA I, one call per claim)."},
        {"hangup", "Serial mode, VISA II: end the call with ath (\"ATH0\", default) or plus (\"+++\").", "command",
         "ath"},
        {"nak-first", "Serial mode: answer the first response with NAK once and expect it again."},
        {"claims", "Claims per connection, or in all in serial mode (default 1).", "count", "1"},
        {"timeout", "Seconds of silence allowed while an answer is awaited (default 60).", "seconds", "60"},
        {"expect-paid", "Every reply must be a paid response (status segment \"ANP\")."},
        {"ncpdp-version", "The claims' NCPDP version: 5.1 (default), D.0 or F6.", "version", "5.1"},
    });
    // The Qt parser deals with --help, --version and unknown options here, before any of the
    // checks below run.
    parser.process(app);
    RejectPositionalArguments(parser);
    // Refused before either mode's checks, so the message names the real problem rather than an
    // option of the other mode.
    if (parser.isSet("port") && parser.isSet("serial"))
        FailCommandLine("give either --port (socket mode) or --serial (serial mode), not both");

    PharmacyOptions options;
    // The mode depends on --serial alone; socket mode then insists on --port.
    options.serial = parser.isSet("serial");
    if (options.serial)
        options.serialLine = SerialOptions(parser);
    else
        options.socket = SocketOptions(parser);
    return options;
}

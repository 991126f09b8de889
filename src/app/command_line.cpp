#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <regex>

// Only arg is lower-cased, so name must be given in lower case; "/CONFIG" and "-Config" match
// "config", "--config" does not.
bool IsSwitch(const std::string& arg, const char* name)
{
    std::string lower = arg;
    // Each byte goes through unsigned char because tolower on a negative char value is undefined.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == std::string("/") + name || lower == std::string("-") + name;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    CommandLine line;
    // The last argument is never taken as "/config": the name must follow it.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (IsSwitch(args[i], "config")) {
            // break keeps the first /config's name when several are given.
            line.configName = args[i + 1];
            break;
        }
    }
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The name is skipped so it is not taken as unknown; a later /config's name is skipped too
        // but not stored.
        if (IsSwitch(arg, "config") && i + 1 < args.size()) {
            ++i;  // the name
        } else if (IsSwitch(arg, "nosecurity")) {
            line.noSecurity = true;
        } else if (IsSwitch(arg, "notrayicon")) {
            line.noTrayIcon = true;
        } else if (IsSwitch(arg, "headless")) {
            line.headless = true;
        } else if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg == "--version" || arg == "-V") {
            line.version = true;
        } else if (arg == "--check-config") {
            line.checkConfig = true;
        } else if (arg == "--print-settings") {
            line.printSettings = true;
        } else if (arg == "--journal") {
            line.journal = true;
        } else if ((arg == "--since" || arg == "--until") && i + 1 < args.size()) {
            (arg == "--since" ? line.since : line.until) = args[++i];
        } else if (arg == "--status") {
            line.status = true;
        } else if (arg == "--json") {
            line.json = true;
        } else if (arg == "--system") {
            line.system = true;
        } else if (arg == "--csv") {
            line.csv = true;
        } else if (arg == "--report") {
            line.report = true;
            // Built once; regex_match needs the whole argument to fit, so any four-two-two digits
            // such as 9999-99-99 are taken as the day without a range check, while anything else
            // is left to be read as the next argument.
            static const std::regex day("[0-9]{4}-[0-9]{2}-[0-9]{2}");
            if (i + 1 < args.size() && std::regex_match(args[i + 1], day))
                line.reportDay = args[++i];
        } else if (!line.unknown) {
            line.unknown = arg;
        }
    }
    return line;
}

std::string UsageText()
{
    // A raw string, so line breaks and quotes appear exactly as written.
    return R"(Usage: corvane [/config NAME] [/nosecurity] [/notrayicon] [-headless]
       corvane [/config NAME] --check-config | --print-settings [--system]
       corvane [/config NAME] --journal [--since WHEN] [--until WHEN] [--csv] [--system]
       corvane [/config NAME] --report [YYYY-MM-DD] [--system]
       corvane [/config NAME] --status [--json] [--system]
       corvane --help | --version

Corvane carries a pharmacy's NCPDP claims to the Tuq Network claims switch
and the responses back, from claim files, a serial line or a TCP port.

Switches (each also with "-" for "/", in any case):
  /config NAME   serve the named configuration (one Corvane per name)
  /nosecurity    no TLS and no Twofish toward the switch (testing only)
  /notrayicon    no icon in the notification area
  -headless      no window, even where a display is available
  --help, -h     this text
  --version, -V  the version of Corvane and of OpenSSL, Qt and Nettle

  --check-config    check the stored settings as the Options dialog does,
                    one line per problem, and end
  --print-settings  print every setting in effect, in the settings-file
                    format, defaults filled in, passwords not shown, and end
  --journal         print the claim journal, one claim a line: received
                    from --since WHEN (default: today's start) until before
                    --until WHEN (a date: the end of that day; default: now);
                    WHEN is YYYY-MM-DD or YYYY-MM-DDTHH:MM in local time
  --csv             with --journal: CSV with a header line
  --report          one day's summary of the journal (default: today):
                    claims by source, outcomes, statuses, local replies,
                    the commonest reject codes, latency, route changes and
                    the claims whose outcome is unknown
                    Both read the journal while Corvane runs and end with 1
                    when there is none.
  --status          ask the Corvane serving the configuration what it does:
                    process, start time, window or headless, the data source
                    (open, waiting and why, closed), the relay (listening
                    address, switch host:port and TLS, its last change of
                    host and why), today's claims by outcome, the last claim
                    and the last error
  --json            with --status: one JSON object, keys configuration, pid,
                    started, mode, serving, dataSource {type, state, why},
                    statusText, relay {running, listening, upstream, tls,
                    lastChange {time, upstream, why}}, today {claims and a
                    count per outcome}, lastClaim {time, source, outcome,
                    reply}, lastError {time, text}, switchUnreachable
                    {since, why}; null where there is none
  --system          with the five above: ask or read the system service's
                    instance of the configuration (corvane@NAME, run by
                    systemd as the user corvane) in its folders
                    /var/lib/corvane/NAME, /var/log/corvane/NAME,
                    /run/corvane/NAME and its settings /etc/corvane/Corvane.reg
                    (not CORVANE_SETTINGS); for root and the members of the
                    group corvane

Environment:
  CORVANE_SETTINGS   the settings file (default:
                     $XDG_CONFIG_HOME/Tuq Network/Corvane.reg, else
                     ~/.config/Tuq Network/Corvane.reg)
  DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM
                     without a display that can be reached Corvane runs
                     headless
  XDG_RUNTIME_DIR    where the lock of each configuration is kept
  XDG_STATE_HOME     the claim journal is kept in
                     $XDG_STATE_HOME/Tuq Network/journal/ (default:
                     ~/.local/state/Tuq Network/journal/), one file per
                     configuration (setting JournalFileName)
  STATE_DIRECTORY, LOGS_DIRECTORY, CONFIGURATION_DIRECTORY, RUNTIME_DIRECTORY
                     set by systemd for a service (the first of several):
                     the journal, the logs of DebugFileName and
                     NetworkDebugFileName left at their defaults, the
                     settings file Corvane.reg (unless CORVANE_SETTINGS names
                     one), and the lock, the status socket and the
                     dial-up option file go there

Files:
  the settings file above; the general log ~/TuqData/TuqLog.txt and the
  network log ~/TuqData/TuqNetLog.txt (settings DebugFileName and
  NetworkDebugFileName); every setting is described in
  /usr/share/doc/corvane/settings.md

Signals:
  SIGTERM, SIGINT   exit in order
  SIGHUP            re-read the settings and restart the data source

Exit status:
  0  after an orderly exit, or when the Corvane already running for the
     configuration was asked to show its window
  1  Corvane could not run (the reason is on standard error): another
     Corvane serves the configuration, or the settings file cannot be read;
     with --check-config: the settings have problems
  2  a wrong command line; with --check-config: the settings file cannot
     be read
  With --status: 0 the Corvane of the configuration runs with its data
  source open, 1 it runs but serves no claims (waiting for settings, the
  relay not started, the retry ceiling, a serial port lost, no switch host
  reached since the last failure), does not answer or may not be asked by
  this user, 3 no Corvane runs for the configuration
)";
}

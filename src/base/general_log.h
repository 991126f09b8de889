#pragma once
#include "ncpdp/claim_mask.h"

#include <string>
#include <string_view>

// The general diagnostic log: everything but the relay's network traffic.
// Every writer opens, appends to and closes the file for each call. Lost
// lines are told through the log health hook (base/log_health.h), once per
// error and once when writing works again.

// A printf-style writer of log lines: the general log's, the network log's.
using LogWriter = int (*)(const char* format, ...);

// The log settings, cached for the whole process because every line
// would otherwise read the settings file.
struct LogSettings {
    bool enabled = false;
    std::string fileName;
    bool serialMessages = false;
    bool netEnabled = false;
    std::string netFileName;
    int keepDays = 0;  // both logs: days their rotated files stay; 0 one file, never rotated
    // What both logs keep of a claim's or response's bytes.
    ncpdp::ClaimDetail claimDetail = ncpdp::ClaimDetail::Masked;
};

// Replaces the cache; until the first call nothing is logged.
void SetLogSettings(const LogSettings& settings);

// Returns 0 when written or when general logging is off, 1 when the file
// cannot be opened or written.
int LogMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line per byte: "<stamp>label[012] = (c)" or "(0x1c)".
int LogDump(const char* label, const char* bytes, int count);

// A claim's or response's bytes as both logs may keep them: every line that
// shows such bytes shows these instead.
std::string ClaimLogText(std::string_view bytes);

// Printable bytes (0x20..0x7E) as they are, every other byte as \xHH.
std::string PrintableText(const std::string& bytes);

// ClaimLogText, then PrintableText: for the general log's lines.
std::string PrintableClaimText(std::string_view bytes);

// "Application File Version: '...'" with the version compiled in.
void LogVersion();

// Reports bytes that do not belong in NCPDP data through writer.
void CheckNcpdpData(const char* bytes, int count, LogWriter writer);

// True when both the general log and serial byte logging are on.
bool SerialPortLoggingEnabled();

// The cached names of the two log files, for the Log and Net Log actions.
std::string GeneralLogFileName();
std::string NetworkLogFileName();
bool GeneralLoggingEnabled();
bool NetworkLoggingEnabled();
// The cached keepDays, without a lock: the network log reads it per line.
int LogKeepDays();

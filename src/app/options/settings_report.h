#pragma once
#include "app/options/options_checks.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// The Options checks on the stored settings, for a machine nobody sits at:
// nothing is written and missing folders are reported, not created.
std::vector<OptionsFailure> CheckStoredSettings(ListenTest listenTest);

// The TLS certificates that have ended (problems) or end within 30 days
// (warnings), when TLS is on; one sentence each.
struct CertificateDateLines {
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
};
CertificateDateLines CheckCertificateDates(time_t now);

// What is allowed but risky, one "setting: sentence" line each.
std::vector<std::string> StoredSettingsWarnings();

// corvane --check-config: one line per failure on out, exit status 1 if
// any; then the warnings (certificates that end soon among them), which
// leave the status alone; where each password comes from; a one-line
// summary and 0 if no failure; 2 when the settings cannot be read.
int RunCheckConfig(std::FILE* out);

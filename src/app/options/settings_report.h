#pragma once
#include "app/options/options_checks.h"

#include <cstdio>
#include <string>
#include <vector>

// The Options checks on the stored settings, for a machine nobody sits at:
// nothing is written and missing folders are reported, not created.
std::vector<OptionsFailure> CheckStoredSettings(ListenTest listenTest);

// What is allowed but risky, one "setting: sentence" line each; they leave
// the check's exit status alone.
std::vector<std::string> StoredSettingsWarnings();

// corvane --check-config: one line per failure, then one per warning, on
// out; exit status 1 if any failure, else a one-line summary and 0; 2 when
// the settings cannot be read.
int RunCheckConfig(std::FILE* out);

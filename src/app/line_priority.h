#pragma once
#include "base/journal_stream.h"

#include <string>

// The priority of a status text or notice on standard error: the program's
// own fixed wordings of failures and waits; anything else is information.
LinePriority StatusLinePriority(const std::string& text);

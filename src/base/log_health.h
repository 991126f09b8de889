#pragma once
#include "base/append_line.h"

#include <functional>
#include <string>

// Whether each log can be written, told once per change: when its writes
// start failing (or fail with another error) and when they work again.

enum class LogKind { General, Network };

// Receives the sentence on the thread that wrote the line (the relay thread
// writes the network log), so it must only hand the sentence on. Empty: no
// one listens.
using LogHealthHook = std::function<void(const std::string& sentence)>;
void SetLogHealthHook(LogHealthHook hook);

// The outcome of one append to the log kind at path. Lost lines are told:
// a failed write, or an open that a full disk stopped. A file that cannot be
// opened for another reason (a missing folder, no rights, no name) changes
// nothing; such lines are dropped quietly.
void NoteLogAppend(LogKind kind, const std::string& path, const AppendResult& result);

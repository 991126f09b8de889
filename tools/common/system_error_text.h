#pragma once
#include <cerrno>
#include <string>

// The system's text for an error number, by default the last one (errno);
// safe on any thread.
std::string SystemErrorText(int code = errno);

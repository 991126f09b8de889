#pragma once
#include <string>

// A configuration name may hold any character; this keeps it inside one
// file name ("/" and "%" written as %2F and %25), for the lock file and the
// journal alike.
std::string FileNameSafe(const std::string& name);

#pragma once
#include <string>

// Renames without ever replacing an existing target (EEXIST instead), also
// on a file system that cannot do so in one step; 0 or the error number.
int RenameNoReplace(const std::string& from, const std::string& to);

#pragma once
#include <string>

// Appends everything fd gives until its end to bytes, repeating interrupted
// reads. Returns false when a read failed, errno saying why.
bool ReadAll(int fd, std::string& bytes);

#pragma once
#include <string>

// Turns the general log on into generalLog, and the network log into
// networkLog when one is given, and loads the log settings.
void LogInto(const std::string& generalLog, const std::string& networkLog = "");

// Makes path a link to /dev/full, whose every write fails with ENOSPC, as a
// log on a full disk does.
void MakeDiskFull(const std::string& path);
// Makes path an empty plain file again.
void MakeDiskRoomy(const std::string& path);

#pragma once
#include <string>
#include <sys/types.h>

// Creates folder and its missing parents, each with mode (less the umask).
// Returns 0 when folder is a folder now, else the errno of the part that
// failed, named in failedPart (ENOTDIR: that part is something else).
int MakeFolders(const std::string& folder, mode_t mode, std::string& failedPart);

// Makes a rename or creation in folder ("" is the working folder) durable.
void SyncFolder(const std::string& folder);

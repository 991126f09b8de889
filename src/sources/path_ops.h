#pragma once
#include <string>

// Path texts as the program keeps them: "\" and "/" both separate folders.
// Only FolderExists and ForceFolders touch the file system.

// Up to and including the last delimiter; empty when there is none.
std::string ExtractFolder(const std::string& path);
// What follows the last delimiter.
std::string ExtractFileName(const std::string& path);
// From the last "." of the file name to the end; empty when it has none.
std::string ExtractExtension(const std::string& path);
// The path without its extension, followed by suffix.
std::string ChangeExtension(const std::string& path, const std::string& suffix);
// Appends "/" to a non-empty path that does not end in a delimiter.
std::string IncludeTrailingDelimiter(const std::string& path);
// The path without trailing delimiters; a path of delimiters only keeps the
// first one, so the root folder stays the root folder.
std::string StripTrailingDelimiters(const std::string& path);

// Paths made of a folder and a name the file system gave (a claim file's):
// only "/" separates folders there, and a name may hold any other byte, "\"
// too. Configured paths go through ToSystemPath before they are joined.
std::string SystemFolderOf(const std::string& path);
std::string SystemNameOf(const std::string& path);
// From the last "." of a file's name to its end; empty when it has none.
std::string NameExtension(const std::string& name);
// The name without its extension, followed by suffix.
std::string ChangeNameExtension(const std::string& name, const std::string& suffix);

bool FolderExists(const std::string& path);
// Creates the folder and any missing parents; true when it exists afterwards.
bool ForceFolders(const std::string& path);

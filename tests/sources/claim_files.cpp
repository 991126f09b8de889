/*
 * Test helpers for the claim folders. They write a file's bytes, check that a path exists through
 * Qt, list a folder's entry names in sorted order, and keep only the names that begin with "TuqN".
 * TemporaryFilesIn builds on NamesIn.
 */
#include "claim_files.h"

#include <algorithm>
#include <filesystem>
#include <QFileInfo>
#include <fstream>

void WriteBytes(const std::string& path, const std::string& bytes)
{
    // Truncating makes the file hold exactly these bytes, even when a longer file was there
    // before.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool Exists(const std::string& path)
{
    return QFileInfo::exists(QString::fromStdString(path));
}

std::vector<std::string> NamesIn(const std::string& folder)
{
    // The bytes of each name, which need not be text.
    std::vector<std::string> names;
    // With the error_code overload, a missing or unreadable folder gives an empty list and does
    // not throw.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TemporaryFilesIn(const std::string& folder)
{
    std::vector<std::string> temporary;
    for (const std::string& name : NamesIn(folder))
        if (name.rfind("TuqN", 0) == 0)
            temporary.push_back(name);
    return temporary;
}

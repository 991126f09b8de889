/*
 * Splits path texts at their last delimiter, so the folder part and the file name always join back
 * into the input, and builds extension changes on that same split. The System and Name helpers
 * split at "/" only or not at all. FolderExists and ForceFolders convert through ToSystemPath
 * first and report any failure as false rather than raising.
 */
#include "sources/path_ops.h"

#include "base/folders.h"
#include "base/system_path.h"

#include <filesystem>
#include <system_error>

namespace {

bool IsDelimiter(char c)
{
    return c == '\\' || c == '/';
}

// Index just past the last delimiter, 0 when there is none.
size_t FileNameStart(const std::string& path)
{
    size_t last = path.find_last_of("\\/");
    return last == std::string::npos ? 0 : last + 1;
}

}  // namespace

std::string ExtractFolder(const std::string& path)
{
    return path.substr(0, FileNameStart(path));
}

std::string ExtractFileName(const std::string& path)
{
    return path.substr(FileNameStart(path));
}

std::string ExtractExtension(const std::string& path)
{
    size_t dot = path.rfind('.');
    // A dot inside a folder name is not an extension: for "a.b/c" the dot is at 1 and the name
    // starts at 4, so the result is empty.
    if (dot == std::string::npos || dot < FileNameStart(path))
        return {};
    return path.substr(dot);
}

std::string ChangeExtension(const std::string& path, const std::string& suffix)
{
    // For "dir/x.txt" and ".rsp" the extension ".txt" has size 4, so "dir/x" is kept and
    // "dir/x.rsp" results.
    return path.substr(0, path.size() - ExtractExtension(path).size()) + suffix;
}

std::string IncludeTrailingDelimiter(const std::string& path)
{
    if (path.empty() || IsDelimiter(path.back()))
        return path;
    return path + "/";
}

std::string StripTrailingDelimiters(const std::string& path)
{
    size_t end = path.find_last_not_of("\\/");
    // npos means the path is empty or all delimiters; substr(0, 1) then gives "" or the first
    // delimiter, so "//" becomes "/".
    if (end == std::string::npos)
        return path.substr(0, 1);
    return path.substr(0, end + 1);
}

std::string SystemFolderOf(const std::string& path)
{
    // When there is no "/", rfind gives npos and npos + 1 wraps to 0, so the folder is empty and
    // SystemNameOf returns the whole path.
    return path.substr(0, path.rfind('/') + 1);
}

std::string SystemNameOf(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

std::string NameExtension(const std::string& name)
{
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string ChangeNameExtension(const std::string& name, const std::string& suffix)
{
    return name.substr(0, name.size() - NameExtension(name).size()) + suffix;
}

bool FolderExists(const std::string& path)
{
    std::error_code error;
    // The error_code overload keeps is_directory from throwing; a path that cannot be checked
    // counts as no folder.
    return !path.empty() && std::filesystem::is_directory(ToSystemPath(path), error);
}

bool ForceFolders(const std::string& path)
{
    if (path.empty())
        return false;
    std::string failedPart;
    // The result of MakeFolders and failedPart are not used; success is judged only by whether the
    // folder exists afterwards.
    MakeFolders(ToSystemPath(path), 0777, failedPart);
    return FolderExists(path);
}

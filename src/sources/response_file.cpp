/*
 * Writes a claim's reply as its response file, then retires the claim by deleting or archiving it.
 * The response is written to a uniquely named temporary file in the response folder and renamed,
 * without replacing, onto its final name. Archiving renames the claim, or copies it through a
 * temporary file when the archive is on another device. Every failure is logged and raised as a
 * ClaimError, and most are counted through ControllerState::CountFailure. CreateResponseFile may
 * prepare the temporary file before the exchange, and StoreResponse then takes it over.
 */
#include "sources/response_file.h"

#include "base/claim_error.h"
#include "base/folders.h"
#include "base/format_text.h"
#include "base/general_log.h"
#include "base/rename_no_replace.h"
#include "base/system_path.h"
#include "config/settings.h"
#include "sources/claim_file_reader.h"
#include "sources/file_io.h"
#include "base/visa_frame.h"
#include "sources/path_ops.h"

#include <QDateTime>
#include <cerrno>
#include <unistd.h>

namespace {

// Message formats for a failed rename, by error kind. The first three take
// the two paths, "other" the error number and the two paths.
struct RenameTexts {
    const char* exists;
    const char* noEntry;
    const char* crossDevice;
    const char* other;
};

const RenameTexts kResponseRename = {
    "Error renaming temporary response file '%s' to '%s'; Response 'file already exists'",
    "Error renaming temporary response file '%s' to '%s'; 'No such file or directory' error",
    "Error renaming temporary response file '%s' to '%s'; 'Not same device' error",
    "Error(%d) renaming temporary response file '%s' to '%s'",
};

// Across devices the claim is copied instead, so that kind has no text.
const RenameTexts kArchiveRename = {
    "Error archiving claim file '%s' to '%s'; 'File already exists'",
    "Error archiving claim file '%s' to '%s'; 'No such file or directory' error",
    nullptr,
    "Error(%d) archiving claim file '%s' to '%s'",
};

const RenameTexts kArchiveCopyRename = {
    "Error renaming temporary claim archive file '%s' to '%s'; 'File already exists'",
    "Error renaming temporary claim archive file '%s' to '%s'; 'No such file or directory' error",
    "Error renaming temporary claim archive file '%s' to '%s'; 'Not same device' error",
    "Error(%d) renaming temporary claim archive file '%s' to '%s'",
};

std::string RenameFailure(int error, const RenameTexts& texts, const std::string& from,
                          const std::string& to)
{
    // A null entry, such as kArchiveRename's crossDevice, falls through to the numbered "other"
    // format.
    const char* format = error == EEXIST   ? texts.exists
                         : error == ENOENT ? texts.noEntry
                         : error == EXDEV  ? texts.crossDevice
                                           : nullptr;
    if (format)
        return FormatText(format, from.c_str(), to.c_str());
    return FormatText(texts.other, error, from.c_str(), to.c_str());
}

[[noreturn]] void LogAndThrow(const std::string& text)
{
    LogMsg("%s", text.c_str());
    throw ClaimError(text);
}

std::string ResponseFolder(const std::string& claimPath)
{
    // With no response folder configured, the claim's own folder is used. A claim path without "/"
    // leaves the folder empty, and then names resolve against the current directory.
    std::string folder = ToSystemPath(GetResponseFileFolder());
    if (folder.empty())
        folder = SystemFolderOf(claimPath);
    return IncludeTrailingDelimiter(folder);
}

// How a temporary name looks, for a message about one that could not be
// made: six letters or digits stand in the Xs.
std::string TempPattern(const std::string& folder)
{
    return folder + "TuqNXXXXXX";
}

void CreateTempFile(ResponseFile& file)
{
    // The descriptor is closed at once because the content is later written by path through
    // WriteWholeFile.
    int fd = fileio::CreateUniqueFile(file.folder, file.tempPath);
    if (fd < 0) {
        // errno is saved before clear() and the logging can change it. tempPath is cleared so that
        // no later discard deletes a file this call never made.
        int error = errno;
        file.tempPath.clear();
        LogAndThrow(FormatText("Error(%d) opening temporary response file '%s'", error,
                               TempPattern(file.folder).c_str()));
    }
    ::close(fd);
}

void WriteResponse(ResponseFile& file, const std::string& content)
{
    // The temporary file is made here only when StoreResponse had no prepared one.
    if (file.tempPath.empty())
        CreateTempFile(file);
    int error = fileio::WriteWholeFile(file.tempPath, content);
    if (error != 0) {
        LogMsg("Error(%d) writing to temporary response file '%s'.", error, file.tempPath.c_str());
        // The message is formatted before DiscardResponseFile clears tempPath, so it still names
        // the temporary file.
        std::string text = FormatText("Error(%d) writing to temporary response file '%s'", error,
                                      file.tempPath.c_str());
        DiscardResponseFile(file);
        throw ClaimError(text);
    }
    // RenameNoReplace will not overwrite, so an older response of the same name is deleted first.
    // One that cannot be deleted makes the rename below fail.
    if (fileio::FileExists(file.path))
        fileio::DeleteFile(file.path);
    error = RenameNoReplace(file.tempPath, file.path);
    if (error != 0) {
        std::string text = RenameFailure(error, kResponseRename, file.tempPath, file.path);
        LogMsg("%s", text.c_str());
        DiscardResponseFile(file);
        throw ClaimError(text);
    }
    // Clearing tempPath marks the file as finished, so a later DiscardResponseFile deletes
    // nothing.
    file.tempPath.clear();
    SyncFolder(file.folder);
    LogMsg("Response written to '%s'", file.path.c_str());
}

// With the claim's own extension as response extension the response would
// overwrite the claim and then be deleted or archived in its place. Folders
// are compared as the file system sees them: "claims//", "claims/./" and a
// link to the claim folder are all the claim folder.
void RefuseToReplaceClaim(const std::string& claimPath, const ResponseFile& file)
{
    // Different names can never collide, so the folders are compared only when the names match. An
    // empty folder is passed as "." because it means the current directory.
    if (SystemNameOf(claimPath) != SystemNameOf(file.path))
        return;
    std::string claimFolder = SystemFolderOf(claimPath);
    if (fileio::SameFolder(claimFolder.empty() ? "." : claimFolder,
                           file.folder.empty() ? "." : file.folder))
        LogAndThrow(FormatText("The response file '%s' would replace its claim file",
                               file.path.c_str()));
}

std::string CouldNotWrite(const std::string& responsePath, const ClaimError& error)
{
    return "Could not write response file '" + responsePath + "'\n\nClaimError Error:\n  " +
           error.what();
}

ResponseFile NameResponseFile(const std::string& claimPath)
{
    ResponseFile file;
    file.folder = ResponseFolder(claimPath);
    // Claim "in/RX0001.clm" with extension ".rsp" and no configured folder gives "in/RX0001.rsp".
    file.path = file.folder + ChangeNameExtension(SystemNameOf(claimPath), GetResponseFileExtension());
    return file;
}

void DeleteClaim(ControllerState& state, const std::string& claimPath)
{
    // A non-zero result is a failure; it is counted before the error is raised, and the claim
    // stays where it was.
    if (fileio::DeleteFile(claimPath) != 0) {
        state.CountFailure();
        LogAndThrow(FormatText("Could not delete processed claim file '%s'.", claimPath.c_str()));
    }
}

// RX0001.clm -> RX0001_20041105142233017.clm, from the local time.
std::string TimestampedPath(const std::string& path)
{
    QDateTime now = QDateTime::currentDateTime();
    QDate date = now.date();
    QTime time = now.time();
    std::string name = SystemNameOf(path);
    // The stamp takes the place of the extension and the extension follows it again, so the
    // stamped name still ends in ".clm". A name without an extension just gets the stamp appended.
    return SystemFolderOf(path) +
           ChangeNameExtension(name, FormatText("_%.4d%.2d%.2d%.2d%.2d%.2d%.3d%s", date.year(),
                                                date.month(), date.day(), time.hour(), time.minute(),
                                                time.second(), time.msec(), NameExtension(name).c_str()));
}

std::string ReadClaimForArchive(const std::string& claimPath)
{
    ClaimFileContent content = ReadClaimFile(claimPath);
    if (!content.ok)
        LogAndThrow(FormatText("Error(%d) reading claim file '%s' for archival operation: %s",
                               content.error, claimPath.c_str(), content.reason.c_str()));
    return content.data;
}

// The archive folder is on another device: copy through a temporary file,
// and delete the claim only once its copy is safely in place.
void CopyToArchive(ControllerState& state, const std::string& claimPath,
                   const std::string& archiveFolder, const std::string& archivePath)
{
    std::string data = ReadClaimForArchive(claimPath);
    std::string tempPath;
    // The temporary copy is made inside the archive folder itself, so the final rename stays on
    // one device.
    int fd = fileio::CreateUniqueFile(archiveFolder, tempPath);
    if (fd < 0) {
        int error = errno;
        LogAndThrow(FormatText("Error(%d) opening temporary claim archive file '%s'", error,
                               TempPattern(archiveFolder).c_str()));
    }
    ::close(fd);
    int error = fileio::WriteWholeFile(tempPath, data);
    if (error != 0) {
        std::string text = FormatText("Error(%d) writing to temporary claim archive file '%s'",
                                      error, tempPath.c_str());
        LogMsg("%s", text.c_str());
        // On failure only the temporary copy is removed; the claim is still in place for another
        // attempt.
        fileio::DeleteFile(tempPath);
        throw ClaimError(text);
    }
    error = RenameNoReplace(tempPath, archivePath);
    if (error != 0) {
        std::string text = RenameFailure(error, kArchiveCopyRename, tempPath, archivePath);
        LogMsg("%s", text.c_str());
        fileio::DeleteFile(tempPath);
        throw ClaimError(text);
    }
    SyncFolder(archiveFolder);
    // The claim is deleted only after its copy has been renamed into place and the folder synced.
    // If the deletion fails, both the claim and its archived copy remain.
    DeleteClaim(state, claimPath);
}

void ArchiveClaim(ControllerState& state, const std::string& claimPath,
                  const std::string& archiveFolder)
{
    std::string archivePath = archiveFolder + SystemNameOf(claimPath);
    if (fileio::FileExists(archivePath)) {
        // The timestamped name is not checked again; if it already exists, the no-replace rename
        // below fails with the "already exists" message.
        if (GetClaimFileArchiveTimestamp()) {
            archivePath = TimestampedPath(archivePath);
        } else if (fileio::DeleteFile(archivePath) != 0) {
            state.CountFailure();
            LogAndThrow(FormatText("Could not delete existing archive claim file '%s'.",
                                   archivePath.c_str()));
        }
    }
    int error = RenameNoReplace(claimPath, archivePath);
    // A rename cannot cross devices, so EXDEV switches to the copy route. Either successful route
    // reaches the log line below.
    if (error == EXDEV)
        CopyToArchive(state, claimPath, archiveFolder, archivePath);
    else if (error != 0)
        LogAndThrow(RenameFailure(error, kArchiveRename, claimPath, archivePath));
    LogMsg("Claim file '%s' archived to '%s'", claimPath.c_str(), archivePath.c_str());
}

}  // namespace

ResponseFile CreateResponseFile(ControllerState& state, const std::string& claimPath)
{
    // Naming cannot fail. A refusal or a failed temporary file is counted and rewrapped in the
    // "Could not write response file" text.
    ResponseFile file = NameResponseFile(claimPath);
    try {
        RefuseToReplaceClaim(claimPath, file);
        CreateTempFile(file);
    } catch (const ClaimError& error) {
        state.CountFailure();
        throw ClaimError(CouldNotWrite(file.path, error));
    }
    return file;
}

void DiscardResponseFile(ResponseFile& file)
{
    if (!file.tempPath.empty())
        fileio::DeleteFile(file.tempPath);
    file.tempPath.clear();
}

bool StoreResponse(ControllerState& state, const std::string& claimPath, const std::string& reply,
                   bool hadStx, bool hadEtx, unsigned char lrcByte, ResponseFile* prepared)
{
    // The prepared file is copied and the caller's tempPath is cleared, so the temporary file now
    // belongs to this call alone. A later discard by the caller then leaves it untouched.
    ResponseFile file = prepared ? *prepared : NameResponseFile(claimPath);
    if (prepared)
        prepared->tempPath.clear();
    // When the claim is already gone, no response is written and false is returned, so the claim
    // is not retired.
    if (!fileio::FileExists(claimPath)) {
        LogMsg("Response file not written.  Claim file already deleted:  '%s'", claimPath.c_str());
        DiscardResponseFile(file);
        return false;
    }
    try {
        RefuseToReplaceClaim(claimPath, file);
        // The frame repeats what the received reply had: STX and ETX when they were present, and
        // an LRC when lrcByte is non-zero.
        WriteResponse(file, VisaFrame(reply, {.stx = hadStx, .etx = hadEtx, .lrc = lrcByte != 0}));
    } catch (const ClaimError& error) {
        // This also discards after a refusal from RefuseToReplaceClaim. A second discard after
        // WriteResponse's own does nothing, because tempPath is already clear.
        DiscardResponseFile(file);
        state.CountFailure();
        throw ClaimError(CouldNotWrite(file.path, error));
    }
    return true;
}

void RetireClaim(ControllerState& state, const std::string& claimPath)
{
    std::string archiveFolder = GetClaimFileArchiveFolder();
    // An empty archive folder setting means processed claims are deleted, not archived.
    if (archiveFolder.empty())
        DeleteClaim(state, claimPath);
    else
        ArchiveClaim(state, claimPath, IncludeTrailingDelimiter(ToSystemPath(archiveFolder)));
}

void WriteResponseFile(ControllerState& state, const std::string& claimPath,
                       const std::string& reply, bool hadStx, bool hadEtx,
                       unsigned char lrcByte)
{
    // An exception from StoreResponse propagates before the reset, so failureCount goes back to 0
    // only when a response was stored or the claim was found gone. Only a stored response retires
    // the claim.
    bool stored = StoreResponse(state, claimPath, reply, hadStx, hadEtx, lrcByte);
    state.failureCount = 0;
    if (stored)
        RetireClaim(state, claimPath);
}

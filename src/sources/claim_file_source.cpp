/*
 * Polls the claim folder on a single-shot timer. Each pass first delivers answers kept from
 * earlier passes, then sends every matching file, in name order, through the host to the switch,
 * writes its response file and retires the claim. The timer is armed again only after a pass ends:
 * at the poll interval, after the retry delay when failures were counted, after a pause when the
 * settings are unreadable, or not at all when the user must act. ControllerState is shared with
 * the host and carries the failure count, cancel and switch flags. keptAnswers_, setAside_ and
 * recorders_ live across passes, so an answer is never asked for twice and a bad file is logged
 * once per reason.
 */
#include "sources/claim_file_source.h"

#include "base/claim_error.h"
#include "base/format_text.h"
#include "base/general_log.h"
#include "base/system_path.h"
#include "config/settings.h"
#include "journal/claim_journal.h"
#include "reject/error_catalogue.h"
#include "relay/frames.h"
#include "sources/file_io.h"
#include "sources/path_ops.h"

#include <QDir>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>
#include <fnmatch.h>
#include <limits>
#include <sys/stat.h>
#include <vector>

namespace {

// The pause between passes when nothing failed. It is also the delay before the first pass after
// Activate.
constexpr int kPollMilliseconds = 1000;
// The retry pause when the settings themselves cannot be read.
constexpr int kSettingsRetrySeconds = 5;

// Sets filePassBusy for the pass, also when it ends with an error.
class PassBusyScope {
public:
    // The destructor clears the flag on every way out of SendClaimFiles, including exceptions.
    explicit PassBusyScope(ControllerState& state) : state_(state) { state_.filePassBusy = true; }
    ~PassBusyScope() { state_.filePassBusy = false; }
    PassBusyScope(const PassBusyScope&) = delete;
    PassBusyScope& operator=(const PassBusyScope&) = delete;

private:
    ControllerState& state_;
};

// Removes a temporary file once the step that needed it is over.
class TempResponseScope {
public:
    explicit TempResponseScope(ResponseFile& file) : file_(file) {}
    // DiscardResponseFile runs on every way out of SendClaimFile, whether by return or by throw.
    ~TempResponseScope() { DiscardResponseFile(file_); }
    TempResponseScope(const TempResponseScope&) = delete;
    TempResponseScope& operator=(const TempResponseScope&) = delete;

private:
    ResponseFile& file_;
};

// As on Windows, a final "*.*" also matches names without an extension.
QString ClaimFilePattern(const std::string& maskName)
{
    QString pattern = QString::fromStdString(maskName);
    // Example: "*.*" becomes "*", which matches both "CLAIM" and "CLAIM.TXT"; "C*.*" becomes "C*".
    if (pattern.endsWith("*.*"))
        pattern.chop(2);
    return pattern;
}

QDir FolderOf(const std::string& folder)
{
    return QDir(QString::fromStdString(folder.empty() ? "." : ToSystemPath(folder)));
}

// Names that match the mask's name part, case-sensitively like the file
// system, in name order, as the bytes the folder gives (they need be neither
// text nor free of "\"). Hidden names and folders are left out; links,
// FIFOs and devices are listed: the reader refuses them with a reason, which
// the log shows.
std::vector<std::string> ListClaimFiles(const std::string& systemFolder, const std::string& maskName)
{
    std::string pattern = ClaimFilePattern(maskName).toStdString();
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overload, an unreadable folder gives an empty list instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(systemFolder.empty() ? "." : systemFolder, error)) {
        std::string name = entry.path().filename().string();
        std::error_code typeError;
        // is_directory follows links, so a link to a folder is also left out.
        if (name.starts_with('.') || entry.is_directory(typeError))
            continue;
        if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
            names.push_back(name);
    }
    // Plain byte order, so "B" sorts before "a".
    std::sort(names.begin(), names.end());
    return names;
}

// Our temporary files: "TuqN" and six letters or digits.
void RemoveTempFilesIn(const std::string& folder)
{
    static const QRegularExpression tempName("^TuqN[A-Za-z0-9]{6}$");
    QDir dir = FolderOf(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!tempName.match(name).hasMatch())
            continue;
        std::string path = IncludeTrailingDelimiter(ToSystemPath(folder)) + name.toStdString();
        struct stat info {};
        // Only regular files are removed; a link that bears a temporary file's name is neither
        // followed nor deleted.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (fileio::DeleteFile(path) == 0)
            LogMsg("Removed '%s', a temporary file left by an earlier run.", path.c_str());
    }
}

}  // namespace

ClaimFileSource::ClaimFileSource(ClaimSourceHost& host, QObject* parent)
    : QObject(parent), host_(host)
{
    // Single shot: every arming fires once, and each pass arms the timer again only after it ends,
    // so passes never overlap.
    fileDataSourceTimer_.setSingleShot(true);
    connect(&fileDataSourceTimer_, &QTimer::timeout, this,
            &ClaimFileSource::FileDataSourceTimerTimer);
}

void ClaimFileSource::Activate()
{
    RemoveLeftoverTempFiles();
    ArmTimer(kPollMilliseconds);
}

void ClaimFileSource::RemoveLeftoverTempFiles()
{
    // Folders that cannot be named now are checked by the first pass.
    try {
        std::string responseFolder = GetResponseFileFolder();
        // With no response folder set, temporary files are looked for in the claim folder's own
        // folder.
        if (responseFolder.empty())
            responseFolder = ExtractFolder(GetClaimFileMask());
        RemoveTempFilesIn(responseFolder);
        std::string archiveFolder = GetClaimFileArchiveFolder();
        if (!archiveFolder.empty())
            RemoveTempFilesIn(archiveFolder);
    } catch (const SettingsError&) {
    }
}

void ClaimFileSource::DisableTimer()
{
    fileDataSourceTimer_.stop();
}

bool ClaimFileSource::IsTimerEnabled() const
{
    return fileDataSourceTimer_.isActive();
}

int ClaimFileSource::TimerInterval() const
{
    return fileDataSourceTimer_.interval();
}

void ClaimFileSource::ArmTimer(int milliseconds)
{
    fileDataSourceTimer_.start(milliseconds);
}

void ClaimFileSource::FileDataSourceTimerTimer()
{
    // Each path below either arms the timer once or hands over to host_.WaitForUser, which leaves
    // the timer stopped.
    DisableTimer();
    // Polling resumes after an error only when the user starts the source
    // again, or after a pause on a machine that nobody attends.
    try {
        SendClaimFiles();
        // Clearing this after a good pass makes the next settings failure show in the log again,
        // even if its text is the same.
        lastSettingsError_.clear();
        ScheduleNextPass();
    } catch (const SettingsError& error) {
        // Settings errors retry on their own pause. Any other error ends polling until the user
        // answers.
        RetryAfterSettingsError(error.what());
    } catch (const std::exception& error) {
        host_.ShowError(error.what());
        host_.WaitForUser(error.what());
    }
}

// An editor may be rewriting the file: this is a passing fault like a lost
// connection, not one for the user to clear.
void ClaimFileSource::RetryAfterSettingsError(const std::string& message)
{
    // The log gets a message only when its text changes, while the status line is refreshed on
    // every retry.
    if (message != lastSettingsError_) {
        LogMsg("The settings cannot be read:  '%s'", message.c_str());
        lastSettingsError_ = message;
    }
    host_.SetStatusText("The settings cannot be read.  Trying again in " +
                        std::to_string(kSettingsRetrySeconds) + " seconds.");
    // 5 seconds become 5000 ms.
    ArmTimer(kSettingsRetrySeconds * 1000);
}

void ClaimFileSource::ScheduleNextPass()
{
    ControllerState& state = host_.State();
    // After Cancel, the failure count starts over and no timer is armed.
    if (state.cancelRequested) {
        host_.SetStatusText("Awaiting user input to continue (Cancel clicked).");
        state.failureCount = 0;
        host_.WaitForUser("Awaiting user input to continue (Cancel clicked).");
        return;
    }
    // If no failure was counted, or the count was reset to 0 (for example by a delivered answer),
    // polling goes on after one second.
    if (!state.failureCounted || state.failureCount == 0) {
        ArmTimer(kPollMilliseconds);
        return;
    }
    int retries = GetClaimFileRetries();
    // Example: with 3 retries and a count of 1, the status reads "Failure 1 of 3" and the pass
    // pauses. At a count of 3, the user must act and the count is reset.
    if (state.failureCount != retries) {
        // QTimer counts milliseconds in an int.
        int delay =
            std::clamp(GetClaimFileRetryDelay(), 0, std::numeric_limits<int>::max() / 1000);
        host_.SetStatusText("Pausing " + std::to_string(delay) +
                            " seconds before sending again.  (Failure " +
                            std::to_string(state.failureCount) + " of " +
                            std::to_string(retries) + ")");
        ArmTimer(delay * 1000);
        return;
    }
    host_.SetStatusText("Awaiting user input to continue (max tries exceeded).");
    state.failureCount = 0;
    host_.WaitForUser("Awaiting user input to continue (max tries exceeded).");
}

void ClaimFileSource::SendClaimFiles()
{
    ControllerState& state = host_.State();
    PassBusyScope busy(state);
    // The flags that ScheduleNextPass and FinishPass read start clean for each pass.
    state.failureCounted = false;
    state.switchError = 0;
    state.switchConnected = false;
    state.cancelRequested = false;

    std::string mask = GetClaimFileMask();
    // Configuration faults throw here, outside Guarded, before any file is listed or sent.
    CheckConfiguration(mask);
    std::string folder = ToSystemPath(ExtractFolder(mask));
    Pass pass;
    // If delivering kept answers fails, the folder is not walked, so no new claim is sent in that
    // pass.
    if (Guarded(pass, [&] { return DeliverKeptAnswers(pass); })) {
        // walkedAll stays true only if every listed file was handled. A break leaves it false, so
        // files the pass never reached keep their set-aside entries.
        pass.walkedAll = true;
        for (const std::string& name : ListClaimFiles(folder, ExtractFileName(mask))) {
            if (!Guarded(pass, [&] { return SendClaimFile(pass, folder, name); })) {
                pass.walkedAll = false;
                break;
            }
        }
    }
    ForgetFilesNoLongerSetAside(pass);
    FinishPass(pass);
}

bool ClaimFileSource::Guarded(Pass& pass, const std::function<bool()>& step)
{
    try {
        return step();
    } catch (const std::exception& error) {
        if (HandleSendError(pass, error.what()))
            throw;
        return false;
    }
}

void ClaimFileSource::FailConfiguration(const std::string& status, const std::string& message)
{
    host_.State().CountFailure();
    host_.SetStatusText(status);
    throw ClaimError(message);
}

void ClaimFileSource::CheckConfiguration(const std::string& mask)
{
    if (mask.empty()) {
        FailConfiguration("Awaiting user input to continue (file error).",
                          "Specify a Claim File Mask prior to sending data (Click Options button)");
    }
    std::string claimFolder = ExtractFolder(mask);
    if (!claimFolder.empty() && !FolderExists(claimFolder)) {
        LogMsg("SendClaimFiles:  Claim Data Folder does not exist:  '%s'", claimFolder.c_str());
        FailConfiguration("Awaiting user input to continue (file error).",
                          "Specify a valid Claim File Mask / Folder prior to sending data "
                          "(Click Options button)");
    }
    std::string responseFolder = GetResponseFileFolder();
    if (!responseFolder.empty() && !FolderExists(responseFolder)) {
        LogMsg("SendClaimFiles:  Response File Folder does not exist:  '%s'",
               responseFolder.c_str());
        FailConfiguration("Awaiting user input to continue (response folder error).",
                          "Specify a valid Response File Folder prior to sending data "
                          "(Click Options button)");
    }
    std::string archiveFolder = GetClaimFileArchiveFolder();
    if (!archiveFolder.empty() && !FolderExists(archiveFolder)) {
        LogMsg("SendClaimFiles:  Claim File Archive Folder does not exist:  '%s'",
               archiveFolder.c_str());
        FailConfiguration("Awaiting user input to continue (claim archive folder error).",
                          "Specify a valid Claim File Archive Folder prior to sending data "
                          "(Click Options button)");
    }
}

bool ClaimFileSource::SendClaimFile(Pass& pass, const std::string& folder,
                                    const std::string& name)
{
    std::string path = folder + name;
    // A claim whose answer is kept is not sent again. DeliverKeptAnswers retries only the write or
    // the removal.
    if (keptAnswers_.count(path) != 0)
        return true;
    // An unreadable or invalid file returns true, so the walk goes on to the next file.
    if (!LoadClaim(pass, name, path))
        return true;
    ResponseFile response = MakeResponseFile(pass);
    TempResponseScope responseScope(response);

    ConnectIfNeeded();
    // This failure is counted here and returns false instead of throwing, so HandleSendError does
    // not count it again.
    if (!SwitchUsable()) {
        host_.State().CountFailure();
        return false;
    }
    std::string reply;
    if (!ExchangeClaim(pass, reply))
        return false;
    SaveAnswer(pass, reply, response);
    return true;
}

bool ClaimFileSource::LoadClaim(Pass& pass, const std::string& name, const std::string& path)
{
    // Files skipped for a kept answer never get here, so they do not count as found.
    pass.foundFile = true;
    LogMsg("Processing file:  '%s'", name.c_str());
    ++pass.fileCounter;
    // Resetting current keeps fields from the previous file out of SetAside, HandleSendError and
    // the journal.
    pass.current = CurrentClaim{};
    pass.current.name = name;
    pass.current.path = path;

    ClaimFileContent content = ReadClaimFile(path);
    if (!content.ok) {
        SetAside(pass, content.reason);
        return false;
    }
    // This identity is later compared by DeliverKeptAnswers to see whether the claim file changed.
    pass.current.identity = content.identity;
    std::string invalid = PrepareClaim(pass.current, std::move(content.data));
    if (!invalid.empty()) {
        SetAside(pass, invalid);
        return false;
    }
    return true;
}

// A response folder that cannot take the answer fails before the switch
// is asked, so that no answer is bought only to be lost.
ResponseFile ClaimFileSource::MakeResponseFile(Pass& pass)
{
    try {
        return CreateResponseFile(host_.State(), pass.current.path);
    } catch (const std::exception&) {
        // fileError tells HandleSendError, once the failure limit is reached, to wait for the user
        // instead of writing a host-unavailable response.
        pass.fileError = true;
        throw;
    }
}

bool ClaimFileSource::ExchangeClaim(Pass& pass, std::string& reply)
{
    ControllerState& state = host_.State();
    host_.SetStatusText("Sending file # " + std::to_string(pass.fileCounter));
    JournalSending(pass.current);
    // A non-negative result from SndBuf means the exchange succeeded.
    if (host_.SndBuf(pass.current.claim, reply) >= 0)
        return true;
    state.CountFailure();
    JournalFailedPass(pass.current.path);
    // If the switch is no longer usable, the pass ends quietly. Otherwise the throw goes through
    // Guarded to HandleSendError.
    if (!SwitchUsable())
        return false;
    LogMsg("Resp(%d)(%s)", static_cast<int>(reply.size()), PrintableClaimText(reply).c_str());
    LogMsg("Unable to process claim");
    throw ClaimError("Unable to process claim");
}

void ClaimFileSource::SaveAnswer(Pass& pass, const std::string& reply, ResponseFile& response)
{
    const CurrentClaim& current = pass.current;
    host_.SetStatusText("Saving response for file:  '" + current.name + "'");
    LogMsg("Resp(%d)(%s)", static_cast<int>(reply.size()), PrintableClaimText(reply).c_str());
    // responseWritten starts false, so DeliverAnswer writes the response before retiring the
    // claim.
    KeptAnswer answer{reply, current.hadStx, current.hadEtx, current.lrcByte, current.identity, false};
    JournalAnswer(current.path, reply);
    DeliverAnswer(pass, current.path, answer, &response);
    LogMsg("Finished processing file:  '%s'", current.name.c_str());
}

// Writes the response and removes the claim. When either step fails the
// answer is kept, and later passes retry that step instead of the claim.
void ClaimFileSource::DeliverAnswer(Pass& pass, const std::string& path, KeptAnswer answer,
                                    ResponseFile* prepared)
{
    ControllerState& state = host_.State();
    try {
        if (!answer.responseWritten) {
            // A false result means the claim file was gone before the write. The answer is dropped
            // and the failure count reset, since the switch did answer.
            if (!StoreResponse(state, path, answer.reply, answer.hadStx, answer.hadEtx,
                               answer.lrcByte, prepared)) {
                JournalFinish(path, "not delivered: the claim file was deleted before the answer was written");
                keptAnswers_.erase(path);
                state.failureCount = 0;
                return;
            }
            // This is set before RetireClaim, so if retiring throws, the kept copy marks the
            // response as written and later passes only retire the claim.
            answer.responseWritten = true;
            JournalFinish(path, "response file written");
        }
        state.failureCount = 0;
        RetireClaim(state, path);
        keptAnswers_.erase(path);
    } catch (const std::exception&) {
        pass.fileError = true;
        // The answer is known while its response waits for a later pass.
        JournalFlush();
        // Only the first time a path is kept is logged.
        if (keptAnswers_.count(path) == 0)
            LogMsg("The answer for '%s' is kept until it can be written; the claim is not sent again.",
                   path.c_str());
        // The copy stored here records how far delivery got.
        keptAnswers_[path] = answer;
        throw;
    }
}

bool ClaimFileSource::DeliverKeptAnswers(Pass& pass)
{
    // The keys are copied first because the loop erases from keptAnswers_, which would invalidate
    // an iterator over the map.
    std::vector<std::string> paths;
    for (const auto& [path, answer] : keptAnswers_)
        paths.push_back(path);
    for (const std::string& path : paths) {
        KeptAnswer answer = keptAnswers_.at(path);
        FileIdentity now;
        if (!StatIdentity(path, now)) {
            LogMsg("Kept answer dropped:  the claim file '%s' is gone.", path.c_str());
            JournalFinish(path, "not delivered: the claim file is gone");
            keptAnswers_.erase(path);
            continue;
        }
        // Any change of device, inode, size or modification time drops the answer, so the file can
        // later be sent as a new claim.
        if (!(now == answer.identity)) {
            LogMsg("Kept answer dropped:  the claim file '%s' changed since it was sent.",
                   path.c_str());
            JournalFinish(path, "not delivered: the claim file changed since it was sent");
            keptAnswers_.erase(path);
            continue;
        }
        LogMsg("Writing the kept answer for claim file '%s'", path.c_str());
        // Only path is set, so JournalSending would record the path instead of an empty name.
        pass.current = CurrentClaim{};
        pass.current.path = path;
        // An exception here leaves through Guarded, and the remaining kept answers wait for a
        // later pass.
        DeliverAnswer(pass, path, answer, nullptr);
    }
    return true;
}

// A file that is not a claim now may become one (a claim still being
// written) or stay bad; either way the other files go on.
void ClaimFileSource::SetAside(Pass& pass, const std::string& reason)
{
    const std::string& path = pass.current.path;
    // Every path set aside in this pass is recorded, even one already known, so
    // ForgetFilesNoLongerSetAside keeps it.
    pass.setAside.insert(path);
    auto known = setAside_.find(path);
    // The same reason again is silent; a new reason is logged and shown.
    if (known != setAside_.end() && known->second == reason)
        return;
    setAside_[path] = reason;
    LogMsg("Claim file '%s' set aside:  %s", path.c_str(), reason.c_str());
    host_.SetStatusText("Claim file '" + pass.current.name + "' set aside:  " + reason);
}

void ClaimFileSource::ForgetFilesNoLongerSetAside(const Pass& pass)
{
    if (!pass.walkedAll)
        return;
    // After a complete walk, paths not set aside in this pass are forgotten, so a file that turns
    // bad again is reported again.
    std::erase_if(setAside_, [&](const auto& entry) { return pass.setAside.count(entry.first) == 0; });
}

std::string ClaimFileSource::PrepareClaim(CurrentClaim& current, std::string data)
{
    UnframedClaim unframed = UnframeClaim(std::move(data), GetClaimFileTrimAtNewline());
    if (unframed.cutAt != std::string::npos)
        LogMsg("Truncating data at newline, pos(%d), Len(%d)", static_cast<int>(unframed.cutAt) + 1,
               static_cast<int>(unframed.lengthBeforeCut));
    host_.SetStatusText("Preparing to send file:  '" + current.name + "'");
    current.claim = std::move(unframed.claim);
    current.hadStx = unframed.hadStx;
    current.hadEtx = unframed.hadEtx;
    current.lrcByte = unframed.lrcByte;
    // Emptiness is checked after unframing, so a file holding only STX, ETX and line ends is set
    // aside.
    if (current.claim.empty())
        return "it holds no claim data";
    if (current.claim.size() > static_cast<size_t>(kMaxFrameData))
        return FormatText("its claim is longer than %d bytes", kMaxFrameData);
    return "";
}

void ClaimFileSource::ConnectIfNeeded()
{
    if (host_.IsSwitchPortOpen())
        return;
    LogMsg("Connecting to Tuq Network...");
    host_.SetStatusText("Connecting to Tuq Network...");
    // The host handles pending events, such as showing the status text, before the connect starts.
    host_.ProcessMessages();
    // A failed connect is over as well; nothing may take it as still running.
    try {
        host_.ConnectToSwitch();
    } catch (...) {
        // connectInProgress is cleared both when the connect fails and when it succeeds.
        host_.State().connectInProgress = false;
        throw;
    }
    host_.State().connectInProgress = false;
    host_.SetStatusText("Connected to Tuq Network.");
}

bool ClaimFileSource::SwitchUsable()
{
    // Events are processed first, so a queued Cancel click or switch error is seen before the next
    // send.
    host_.ProcessMessages();
    const ControllerState& state = host_.State();
    return !state.cancelRequested && state.switchError == 0 && state.switchConnected;
}

bool ClaimFileSource::HandleSendError(Pass& pass, const std::string& message)
{
    ControllerState& state = host_.State();
    std::string oneLine = message;
    // Line breaks become spaces, so the log entry stays on one line.
    std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
    LogMsg("Claim send Exception '%s'", oneLine.c_str());
    state.CountFailure();

    if (host_.IsSwitchConnectionOpen()) {
        host_.SetStatusText("Closing Tuq Connection for error condition");
        try {
            host_.CloseSwitchConnection();
        } catch (const std::exception&) {
            // The pass has failed already; a second error adds nothing.
        }
    }

    // Below the limit the pass simply stops, and ScheduleNextPass pauses before the next try. At
    // the limit, the checks below choose between rethrowing and a local answer.
    if (state.failureCount != GetClaimFileRetries())
        return false;
    LogMsg("Maximum allowed failures (%d) have been reached.", state.failureCount);
    if (state.cancelRequested) {
        LogMsg("  Process was cancelled.  Rethrowing the exception.");
        return true;
    }
    if (pass.fileError) {
        LogMsg("  A file error was encountered.  Awaiting user input.");
        host_.SetStatusText("Awaiting user input to continue (file error).");
        return true;
    }
    // A host-unavailable response written in the claim's place counts as handled, so nothing is
    // rethrown.
    if (AnswerWithHostUnavailable(pass.current))
        return false;
    LogMsg("  Rethrowing the original exception message:  '%s'", message.c_str());
    return true;
}

bool ClaimFileSource::AnswerWithHostUnavailable(const CurrentClaim& current)
{
    LogMsg("  Creating the host unavailable response.");
    try {
        std::string reject;
        if (!hostUnavailableMsg(current.claim, reject)) {
            LogMsg("  Failed to create the host unavailable response.  Invalid claim file.");
            return false;
        }
        LogMsg("  Writing the host unavailable response file.");
        JournalSending(current);
        // JournalSending just above has created this recorder if it did not exist.
        ClaimRecorder& recorder = recorders_[current.path];
        recorder.SetRoute("none");
        recorder.AnsweredLocally(ErrorReplyFor(ErrorReply::ProcessorUnavailable).code);
        recorder.SetFailedPasses(host_.State().failureCount);
        WriteResponseFile(host_.State(), current.path, reject, current.hadStx, current.hadEtx,
                          current.lrcByte);
        JournalFinish(current.path, "response file written");
        return true;
    } catch (const std::exception&) {
        LogMsg("  An exception was thrown while creating the host unavailable response.");
        return false;
    }
}

void ClaimFileSource::FinishPass(const Pass& pass)
{
    JournalFlush();
    ControllerState& state = host_.State();
    if (host_.IsSwitchConnectionOpen()) {
        host_.SetStatusText("Closing Tuq Connection after send.");
        host_.CloseSwitchConnection();
        host_.SetStatusText("Claim send operation complete.");
    }
    // A switch error still set at the end of the pass counts as a failure.
    if (state.switchError != 0)
        state.CountFailure();
    if (!pass.foundFile)
        host_.SetStatusText("No claim files to send.");
}

void ClaimFileSource::JournalSending(const CurrentClaim& current)
{
    if (recorders_.count(current.path))
        return;
    ClaimRecorder& recorder = recorders_[current.path];
    // Kept answers carry no name, so the path is used instead.
    recorder.Begin(ClaimSource::File, current.name.empty() ? current.path : current.name, current.claim.data(),
                   current.claim.size());
    // On disk before the claim leaves.
    recorder.Flush();
}

void ClaimFileSource::JournalFailedPass(const std::string& path)
{
    auto recorder = recorders_.find(path);
    if (recorder == recorders_.end())
        return;
    recorder->second.CountFailedPass();
    recorder->second.Flush();
}

void ClaimFileSource::JournalAnswer(const std::string& path, const std::string& reply)
{
    if (auto recorder = recorders_.find(path); recorder != recorders_.end())
        recorder->second.AnsweredThroughRelay(reply);
}

// Rows are committed with the next claim's pending row and at the end of the
// pass, one commit per claim.
void ClaimFileSource::JournalFlush()
{
    if (ClaimJournal* journal = ProcessJournal())
        journal->Flush();
}

void ClaimFileSource::JournalFinish(const std::string& path, const std::string& delivery)
{
    auto recorder = recorders_.find(path);
    if (recorder == recorders_.end())
        return;
    recorder->second.Finish(delivery);
    // Erasing the recorder after Finish means a later send of the same path starts a new record.
    recorders_.erase(recorder);
}

/*
 * Holds the fixed table of local error replies and turns an ErrorReply into an NCPDP reject
 * response built without the switch, with the SystemID filled into the message. ErrorReplyFor
 * picks an entry by the enum's value. BuildErrorReply passes that entry's reject codes and
 * filled-in text to createNcpdpRejectResponse. hostUnavailableMsg wraps it for the claim-file
 * route with the configured SystemID and logging. LocalReplyCodeOf goes the other way, from a
 * response's text back to its entry's code.
 */
#include "reject/error_catalogue.h"

#include "base/format_text.h"
#include "base/general_log.h"
#include "config/settings.h"
#include "reject/ncpdp_reject.h"
#include "base/net_log.h"

namespace {

// In the order of ErrorReply.
const ErrorReplyEntry Catalogue[] = {
    {"TUQ02", "TUQ02 HOST DISCONNECTED (%s)", "90"},
    {"TUQ06", "TUQ06 PROCESSOR TIMED OUT (%s)", "95"},
    {"TUQ07", "TUQ07 PROCESSOR UNAVAILABLE (%s)", "92"},
    {"TUQ08", "TUQ08 HOST RESPONSE ERROR (%s)", "91"},
};

} // namespace

const ErrorReplyEntry& ErrorReplyFor(ErrorReply reply)
{
    // The enum's value is the index, so ErrorReply and Catalogue must keep the same order.
    return Catalogue[static_cast<int>(reply)];
}

std::string LocalReplyCodeOf(const std::string& response)
{
    for (const ErrorReplyEntry& entry : Catalogue) {
        std::string format = entry.messageFormat;
        // Only the text before %s is matched, e.g. "TUQ07 PROCESSOR UNAVAILABLE (", so a reply
        // from any SystemID is recognised; the first entry found wins.
        std::string fixedPart = format.substr(0, format.find("%s"));
        if (response.find(fixedPart) != std::string::npos)
            return entry.code;
    }
    return {};
}

std::string ErrorReplyText(const ErrorReplyEntry& entry, const std::string& systemId)
{
    return FormatText(entry.messageFormat, systemId.c_str());
}

int BuildErrorReply(ErrorReply reply, const std::string& systemId, const char* claimData, int length,
                    std::string& out)
{
    const ErrorReplyEntry& entry = ErrorReplyFor(reply);
    return createNcpdpRejectResponse(claimData, length, entry.rejectCodes,
                                     ErrorReplyText(entry, systemId).c_str(), out);
}

bool hostUnavailableMsg(const std::string& claim, std::string& response)
{
    std::string reply;
    int result = BuildErrorReply(ErrorReply::ProcessorUnavailable, GetSystemID(), claim.data(),
                                 static_cast<int>(claim.size()), reply);
    // Only RejectResponseBuilt means reply holds a response; on any other result response is left
    // as it was.
    if (result != RejectResponseBuilt) {
        mxLog("hostUnavailableMsg(): Error(%d) Could not create response.", result);
        return false;
    }
    LogMsg("HostUnavailable ERSP(%d)(%s)", static_cast<int>(reply.size()), PrintableClaimText(reply).c_str());
    response = reply;
    return true;
}

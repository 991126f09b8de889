/*
 * Decides whether reply data can answer a given sample claim. The first four bytes must be the
 * claim's version/release followed by B1, every D2 field in the reply must carry the claim's
 * prescription text, and with expectPaid the reply must contain an AM21 segment whose first field
 * is ANP. The first check that fails gives the returned reason; success returns an empty string.
 */
#include "reply_check.h"

#include "base/control_chars.h"
#include "sample_claim.h"

namespace {

// Every D2 field of the reply must be the claim's own prescription.
bool PrescriptionsMatch(const std::string& reply, const std::string& expected)
{
    for (size_t at = reply.find("D2"); at != std::string::npos; at = reply.find("D2", at + 1)) {
        // Only a D2 right after a field, group or segment separator is a field; a D2 inside other
        // data is skipped.
        bool isField = at > 0 && (reply[at - 1] == kFs || reply[at - 1] == kGs || reply[at - 1] == kRs);
        if (isField && reply.compare(at, expected.size(), expected) != 0)
            return false;
    }
    return true;
}

}  // namespace

std::string CheckReplyData(const std::string& reply, unsigned rxNumber, NcpdpVersion version, bool expectPaid)
{
    // A reply shorter than four bytes fails this comparison too, and the message shows whatever
    // bytes it has.
    if (reply.compare(0, 4, VersionRelease(version) + "B1") != 0)
        return "reply does not begin with the claim's version and transaction code: "
            + reply.substr(0, 4);
    const std::string prescription = PrescriptionField(rxNumber, version);
    if (!PrescriptionsMatch(reply, prescription))
        return "reply names another prescription than " + prescription;
    if (expectPaid && reply.find(std::string(1, kFs) + "AM21" + kFs + "ANP") == std::string::npos)
        return "reply is not a paid response";
    return {};
}

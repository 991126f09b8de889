/*
 * Builds the fixed NCPDP B1 sample claim the simulator sends, along with the version/release and
 * prescription texts the reply check compares against. The header is the same for every claim
 * apart from its version/release. Segments follow, each introduced by RS and FS, with a GS before
 * the AM07 segment that carries the per-claim prescription field.
 */
#include "sample_claim.h"

#include "base/control_chars.h"
#include "base/format_text.h"

namespace {

std::string Segment(const char* id, std::initializer_list<std::string> fields)
{
    // Each segment opens with RS, then FS and its ID, and each field is preceded by its own FS.
    std::string segment{kRs, kFs};
    segment += id;
    for (const std::string& field : fields)
        segment += kFs + field;
    return segment;
}

}  // namespace

std::string VersionRelease(NcpdpVersion version)
{
    switch (version) {
    case NcpdpVersion::D0:
        return "D0";
    case NcpdpVersion::F6:
        return "F6";
    case NcpdpVersion::V51:
        break;
    }
    return "51";
}

std::string PrescriptionField(unsigned rxNumber, NcpdpVersion version)
{
    // D.0 and F6 use twelve digits: rxNumber 42 gives "D2000000000042".
    if (version != NcpdpVersion::V51)
        return FormatText("D2%012u", rxNumber);
    // 5.1 keeps seven digits, so larger numbers wrap: 12345678 becomes "D22345678".
    return FormatText("D2%07u", rxNumber % 10000000);
}

std::string BuildSampleClaim(unsigned rxNumber, NcpdpVersion version)
{
    // BIN, version/release, transaction code, processor control number,
    // transaction count, provider ID qualifier and ID, date of service,
    // software vendor/certification ID: 56 bytes, the same positions in 5.1,
    // D.0 and F6.
    std::string claim = "610020" + VersionRelease(version) + "B1" "TUQSIM    " "1" "01" "1234567893     "
                        "20261209" "CORVANESIM";
    claim += Segment("AM04", {"C2987654321", "CCJOHN", "CDSMITH"});
    claim += Segment("AM01", {"C419800101", "C51"});
    claim += kGs;
    claim += Segment("AM07", {"EM1", PrescriptionField(rxNumber, version), "E103", "D700093101001",
                              "E730000", "D30", "D530", "D61", "D80", "DE20261201"});
    claim += Segment("AM11", {"D9150{", "DC25{", "DQ175{", "DU175{"});
    return claim;
}

#pragma once
#include <string>

// The NCPDP versions the sample claim comes in.
enum class NcpdpVersion { V51, D0, F6 };

// Its version/release field: "51", "D0" or "F6".
std::string VersionRelease(NcpdpVersion version);

// A plausible NCPDP billing claim (B1) with one transaction whose
// prescription number (field D2) is rxNumber as seven digits (5.1) or
// twelve digits (D.0, F6).
std::string BuildSampleClaim(unsigned rxNumber, NcpdpVersion version = NcpdpVersion::V51);

// The D2 field text ("D2" and the digits) of that claim.
std::string PrescriptionField(unsigned rxNumber, NcpdpVersion version = NcpdpVersion::V51);

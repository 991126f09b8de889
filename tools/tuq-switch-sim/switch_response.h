#pragma once
#include <string>

// The switch's answers to a claim, in the layout a claims switch sends for
// NCPDP 5.1, D.0 and F6 claims alike, and in the claim's own version/release:
//   header (31 bytes): version/release, transaction code, transaction count,
//     status 'A', service provider ID qualifier, service provider ID and date
//     of service, all echoed from the claim's request header (spaces where
//     the claim is too short);
//   message segment: RS FS "AM20" FS "F4" and the message;
//   per transaction a response status segment, then, when the claim's
//     transaction carries them, a claim segment RS FS "AM22" FS <EM field>
//     FS <D2 field> echoing the prescription.
// A routing prefix ("HN.", "HS.", "P.") in front of the claim is skipped.

// Paid: message "CLAIM PAID"; status segment
// GS RS FS "AM21" FS "ANP" FS "F3" and the authorization number.
std::string BuildPaidResponse(const std::string& claim, unsigned authorization);

// Rejected: message "CLAIM REJECTED"; status segment GS RS FS "AM21" FS
// "ANR" FS "FA" and the number of codes, then FS "FB" and each code.
// rejectCodes holds two-character codes one after the other.
std::string BuildRejectedResponse(const std::string& claim, const std::string& rejectCodes);


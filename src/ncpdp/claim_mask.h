#pragma once
#include <string>
#include <string_view>

// What a log keeps of a claim or a response: their bytes name the patient,
// the cardholder, the prescriber and the drug.
namespace ncpdp {

enum class ClaimDetail {
    Routing = 0,  // the length and the transaction header's routing fields
    Masked = 1,   // the layout kept, every value '*' but those that name no one
    Whole = 2,    // every byte, for a support case
};

// The detail a stored number asks for; any other number gets Masked.
ClaimDetail ClaimDetailOf(int number);

// The bytes of a claim or response as a log may keep them. Bytes that are
// no NCPDP claim or response (a chunk of a serial line, a ciphertext) keep
// their leading bytes that are neither letters nor digits (an STX) and
// their length only, in Routing and Masked alike.
std::string ClaimForLog(std::string_view bytes, ClaimDetail detail);

} // namespace ncpdp

#pragma once
#include <string>
#include <string_view>
#include <vector>

// Reads only what the claim journal keeps from a claim and its answer: the
// routing fields of the request header and each transaction's prescription
// reference number (402-D2); the answer's header status (501-F1), each
// transaction's status (112-AN) and reject codes (511-FB). Nothing else is
// taken, and every value is printable ASCII.

struct ClaimRouting {
    std::string bin;              // 101-A1
    std::string version;          // 102-A2
    std::string transactionCode;  // 103-A3
    std::string pcn;              // 104-A4, segment layout only
    int transactionCount = 0;     // 109-A9, or the older code's digit
    std::string provider;         // 201-B1, segment layout only
    std::string serviceDate;      // 401-D1, segment layout only
    std::vector<std::string> rx;  // 402-D2 of each transaction found
};

// Fields the claim is too short to carry stay empty.
ClaimRouting ReadClaimRouting(std::string_view claim);

struct AnswerSummary {
    bool readable = false;
    std::string headerStatus;          // 501-F1: A, R, ...
    std::vector<std::string> statuses; // 112-AN per transaction: P, R, D, C, A, ...
    std::vector<std::string> codes;    // 511-FB per transaction, joined by spaces
};

// The segment layout of 5.x, D.0 and F6 answers, else the older fixed layout.
AnswerSummary ReadAnswer(std::string_view answer);

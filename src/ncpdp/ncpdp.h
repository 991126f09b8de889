#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

// How an NCPDP claim and its response are laid out: the transaction header's
// fields, segments and fields, and what each version allows. Only reading;
// what to take from a claim is the reader's own choice.
namespace ncpdp {

// A claim carries at most this many transactions.
constexpr size_t MaxTransactions = 4;

// A header field's place.
struct Span {
    size_t at;
    size_t width;
    constexpr size_t end() const { return at + width; }
};

// The request header, the same in 5.1, D.0 and F6; the older fixed layout shares
// the first three fields.
namespace request {
constexpr Span Bin{0, 6};                      // 101-A1
constexpr Span Version{6, 2};                  // 102-A2
constexpr Span TransactionCode{8, 2};          // 103-A3
constexpr Span ProcessorControlNumber{10, 10}; // 104-A4
constexpr Span TransactionCount{20, 1};        // 109-A9
constexpr Span ProviderIdQualifier{21, 2};     // 202-B2
constexpr Span ProviderId{23, 15};             // 201-B1
constexpr Span DateOfService{38, 8};           // 401-D1
constexpr Span SoftwareVendor{46, 10};         // 110-AK
constexpr size_t HeaderSize = 56;              // the transactions start here
} // namespace request

// The response header of the segment layout: version, transaction code,
// count, header status, then the provider and date of service echoed.
namespace response {
constexpr Span Version{0, 2};
constexpr Span TransactionCode{2, 2};
constexpr Span TransactionCount{4, 1};
constexpr Span HeaderStatus{5, 1};             // 501-F1
constexpr Span ProviderAndDate{6, 25};
constexpr size_t HeaderSize = 31;
} // namespace response

// The older fixed-layout response: header status at 4; a reversal's reject
// codes stop where its message starts, a claim's response has one block per
// transaction.
namespace older {
constexpr size_t HeaderStatusAt = 4;
constexpr size_t ReversalMessageAt = 27;
constexpr size_t BlocksAt = 16;
constexpr size_t BlockSize = 424;
} // namespace older

// What a version allows in the response built for it.
struct VersionRules {
    bool segments;              // segments and fields; otherwise the older fixed positions
    int maxRejectCodes;         // reject codes per transaction
    size_t prescriptionDigits;  // of the claim's 402-D2 echoed after the field id
};

// The rules of the version a claim or response names (any 5.x release by its
// first byte, D.0, F6; every other version is of the older layout).
const VersionRules& RulesOf(std::string_view version);

// Whether version (two bytes) is one of those above or a release before 5,
// whose name begins with a digit below 5 ("32", "3C"). Any other version
// gets the older layout too, for want of a better guess.
bool IsKnownVersion(std::string_view version);

// A response header's status: accepted or rejected.
bool IsHeaderStatus(char c);

bool IsSeparator(char c);

// Some dispensing systems put a routing prefix ("HN.", "HS.", "P.") before
// the claim.
size_t RoutingPrefixLength(std::string_view data);
std::string_view WithoutRoutingPrefix(std::string_view data);

// A request carries a transaction header; a response handed back, or the
// switch's availability test answer, does not.
bool IsRequest(std::string_view data);

// The header field at span, shortened or empty where the text ends first.
std::string_view Slice(std::string_view text, Span span);

// The values (without their id) of every field with that id: a field is a
// separator followed by its two-character id and runs to the next separator.
std::vector<std::string_view> FieldValues(std::string_view text, std::string_view id);

// The positions of the group separators that start each transaction, from
// position from on, at most MaxTransactions of them.
std::vector<size_t> TransactionStarts(std::string_view text, size_t from);

// Each transaction's text, from its group separator to the next one.
std::vector<std::string_view> Transactions(std::string_view text, size_t from);

} // namespace ncpdp

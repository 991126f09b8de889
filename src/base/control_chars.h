#pragma once

// The control characters of the VISA framing and the modem dialogue, and the
// separators of NCPDP data, by name.
constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kEot = '\x04';
constexpr char kEnq = '\x05';
constexpr char kAck = '\x06';
constexpr char kNak = '\x15';
constexpr char kFs = '\x1C';  // field separator
constexpr char kGs = '\x1D';  // group separator: before each transaction
constexpr char kRs = '\x1E';  // segment separator

#pragma once

// The separators of NCPDP data.
constexpr char kFs = '\x1C';  // field separator
constexpr char kGs = '\x1D';  // group separator: before each transaction
constexpr char kRs = '\x1E';  // segment separator

#pragma once
#include "sample_claim.h"

#include <string>

// Why reply data cannot be the answer to the sample claim of this version
// with this prescription number; empty when it can.
std::string CheckReplyData(const std::string& reply, unsigned rxNumber, NcpdpVersion version, bool expectPaid);

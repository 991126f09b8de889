#pragma once
#include "answer_reader.h"

#include <string>

// STX, data, ETX and, with lrc, the check byte.
std::string VisaPacket(const std::string& data, bool lrc);

// Reads the rest of a packet whose STX has come: the data up to ETX and,
// with lrc, the check byte, which must fit the data. Returns the data.
std::string ReadVisaPacketRest(AnswerReader& reader, bool lrc, const std::string& when);

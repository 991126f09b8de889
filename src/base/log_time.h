#pragma once
#include <cstdint>
#include <string>

// "<20261209 21:38:27.123>": the general log's stamp of the moment ms (since
// the epoch), local time; without ms, of the log clock's now.
std::string GeneralLogStamp(int64_t ms);
std::string GeneralLogStamp();

// "20261209 21:38:27.1230>" (22 characters and ">"): the network log's stamp.
std::string NetworkLogStamp(int64_t ms);
std::string NetworkLogStamp();

#pragma once
#include <string>
#include <string_view>

// Which parts of VISA framing go around the data. A claim file may carry any
// of them, and its response is written the same way.
struct VisaFraming {
    bool stx = true;
    bool etx = true;
    bool lrc = true;
};

// [STX] data [ETX] [LRC]: the check byte covers what precedes it (ETX folded
// in when the frame has none).
std::string VisaFrame(std::string_view data, VisaFraming framing = {});

#include "base/lrc.h"

#include "base/control_chars.h"

// XORs every byte after a leading STX, folds in ETX when the data does not end with one, and keeps
// seven bits; empty data gives 0.
unsigned char ComputeLrc(std::string_view data)
{
    if (data.empty())
        return 0;
    size_t start = data.front() == kStx ? 1 : 0;
    unsigned char lrc = 0;
    for (size_t i = start; i < data.size(); ++i)
        lrc ^= static_cast<unsigned char>(data[i]);
    if (data.back() != kEtx)
        lrc ^= static_cast<unsigned char>(kEtx);
    return lrc & 0x7F;
}

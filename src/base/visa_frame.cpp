/*
 * Builds the frame from the data and the chosen parts, computing the check byte over what the
 * frame holds so far.
 */
#include "base/visa_frame.h"

#include "base/control_chars.h"
#include "base/lrc.h"

std::string VisaFrame(std::string_view data, VisaFraming framing)
{
    std::string frame;
    // Room for the data plus STX, ETX and the check byte at most.
    frame.reserve(data.size() + 3);
    if (framing.stx)
        frame += kStx;
    frame += data;
    if (framing.etx)
        frame += kEtx;
    if (framing.lrc)
        frame += static_cast<char>(ComputeLrc(frame));
    return frame;
}

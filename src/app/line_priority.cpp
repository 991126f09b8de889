/*
 * Classifies a status text by searching it for fixed substrings, each mapped to Error or Warning.
 * A text that contains none of them is Info.
 */
#include "app/line_priority.h"

#include <array>
#include <string_view>

namespace {

struct Wording {
    std::string_view part;
    LinePriority priority;
};

// The first wording found in the text decides.
const std::array<Wording, 15> kWordings{{
    {"SSL connection failure", LinePriority::Error},
    {"Received Tuq connection error.", LinePriority::Error},
    {"Could not synchronize modem communications.", LinePriority::Error},
    {"Connection and data source are not configured properly!", LinePriority::Error},
    {"Closing Tuq Connection for error condition", LinePriority::Error},
    {"' set aside:  ", LinePriority::Error},
    {" expired on ", LinePriority::Error},
    {"User input required", LinePriority::Warning},
    {"Set Connection and Data Source parameters", LinePriority::Warning},
    {"Awaiting user input", LinePriority::Warning},
    {"Pausing ", LinePriority::Warning},
    {"The settings cannot be read.", LinePriority::Warning},
    {" cannot be written: ", LinePriority::Warning},
    {" expires on ", LinePriority::Warning},
    {" lost: ", LinePriority::Warning},
}};

} // namespace

LinePriority StatusLinePriority(const std::string& text)
{
    // Order matters: the table is scanned top to bottom and the first substring found anywhere in
    // the text wins. A text holding both " expired on " and "Pausing " is therefore an Error,
    // because " expired on " comes earlier.
    for (const Wording& wording : kWordings)
        if (text.find(wording.part) != std::string::npos)
            return wording.priority;
    return LinePriority::Info;
}

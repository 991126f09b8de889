/*
 * Percent-escapes only '/' and '%': "a/b%" becomes "a%2Fb%25".
 */
#include "base/file_name_safe.h"

std::string FileNameSafe(const std::string& name)
{
    std::string safe;
    for (char c : name) {
        if (c == '/')
            safe += "%2F";
        else if (c == '%')
            safe += "%25";
        else
            safe += c;
    }
    return safe;
}

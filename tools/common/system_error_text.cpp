/*
 * Returns the system text for an error number, copied into a string.
 */
#include "system_error_text.h"

#include <cstring>

std::string SystemErrorText(int code)
{
    char buffer[256];
    // The text is copied into the returned string before the stack buffer goes out of scope.
    return strerror_r(code, buffer, sizeof buffer);
}

#include "base/format_text.h"

#include <cstdio>

// Measures the formatted size first, then formats into a buffer of exactly that size.
std::string FormatV(const char* format, va_list args)
{
    va_list copy;
    // The measuring call consumes the list, so it works on a copy and leaves args for the real
    // call.
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // An empty result and a formatting error both give "".
    if (size <= 0)
        return {};
    // One extra byte holds vsnprintf's terminator, which the resize then drops.
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(size));
    return text;
}

std::string FormatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    return text;
}

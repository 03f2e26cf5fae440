/*
 * Formats printf-style text into a string and hands it to the report sink at the level each entry
 * point fixes, after dropping one trailing newline.
 */
#include "db/printed_lines.h"

#include <cstdarg>
#include <cstdio>

namespace keelson {
namespace {

void Print(LineLevel level, const char* format, va_list args) {
    std::string text = FormattedText(format, args);
    if (!text.empty() && text.back() == '\n') text.pop_back();  // the sink ends the line
    ReportOutput(level, text);
}

}  // namespace

std::string FormattedText(const char* format, va_list args) {
    va_list measuring;
    va_copy(measuring, args);
    // The length is measured on a copy so that `args` stays unread; a negative result (a
    // formatting error) gives an empty string.
    const int size = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) {
        va_list writing;
        va_copy(writing, args);
        // The size plus one lets vsnprintf write its terminating zero; the text itself fills
        // exactly `size` characters.
        std::vsnprintf(text.data(), text.size() + 1, format, writing);
        va_end(writing);
    }
    return text;
}

void PrintLine(LineLevel level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Print(level, format, args);
    va_end(args);
}

void PrintFailure(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Print(LineLevel::kError, format, args);
    va_end(args);
}

void PrintWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Print(LineLevel::kWarning, format, args);
    va_end(args);
}

}  // namespace keelson

// The lines printed on standard output with printf formatting: the driver's
// progress ("[DEBUG] ..."), failures ("[ERROR] ...", the database's "...
// SQL error: ...") and warnings ("[WARNING] ..."). Each goes through the
// calling thread's report sink (s57/report.h): printed unless a sink
// installed there takes it (the driver keeps each chart's failures and
// warnings, a run with an event sink hands every line over).
#pragma once

#include <cstdarg>
#include <string>

#include "s57/report.h"

namespace keelson {

// The text a printf format and its arguments make (`args` is left unread).
std::string FormattedText(const char* format, va_list args);

// printf onto standard output; the format ends with its newline.
void PrintLine(LineLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// PrintLine at the error and the warning level.
void PrintFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace keelson

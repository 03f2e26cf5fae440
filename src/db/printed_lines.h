// Failures and warnings printed on standard output as single lines, also
// handed to the observer the calling thread installed: the driver keeps each
// chart's, to give its caller as data what the lines say.
#pragma once

#include <cstdarg>
#include <string>

namespace keelson {

enum class PrintedKind { kFailure, kWarning };

class PrintedLineObserver {
public:
    // `line` without its newline.
    virtual void Printed(PrintedKind kind, const std::string& line) = 0;

protected:
    ~PrintedLineObserver() = default;
};

// While alive, the calling thread's printed failures and warnings also go to
// `observer`; scopes nest.
class PrintedLineScope {
public:
    explicit PrintedLineScope(PrintedLineObserver& observer);
    ~PrintedLineScope();
    PrintedLineScope(const PrintedLineScope&) = delete;
    PrintedLineScope& operator=(const PrintedLineScope&) = delete;

private:
    PrintedLineObserver* previous_;
};

// printf onto standard output; the format ends with its newline.
// The text a printf format and its arguments make (`args` is left unread).
std::string FormattedText(const char* format, va_list args);

void PrintFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line printed by other means (GDAL's error handler), handed to the
// observer alone.
void NotePrinted(PrintedKind kind, const std::string& line);

}  // namespace keelson

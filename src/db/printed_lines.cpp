#include "db/printed_lines.h"

#include <cstdarg>
#include <cstdio>

namespace keelson {
namespace {

PrintedLineObserver*& ThreadObserver() {
    thread_local PrintedLineObserver* observer = nullptr;
    return observer;
}

void Print(PrintedKind kind, const char* format, va_list args) {
    std::string text = FormattedText(format, args);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (PrintedLineObserver* observer = ThreadObserver()) {
        while (!text.empty() && text.back() == '\n') text.pop_back();
        observer->Printed(kind, text);
    }
}

}  // namespace

std::string FormattedText(const char* format, va_list args) {
    va_list measuring;
    va_copy(measuring, args);
    const int size = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) {
        va_list writing;
        va_copy(writing, args);
        std::vsnprintf(text.data(), text.size() + 1, format, writing);
        va_end(writing);
    }
    return text;
}

PrintedLineScope::PrintedLineScope(PrintedLineObserver& observer) : previous_(ThreadObserver()) {
    ThreadObserver() = &observer;
}

PrintedLineScope::~PrintedLineScope() { ThreadObserver() = previous_; }

void NotePrinted(PrintedKind kind, const std::string& line) {
    if (PrintedLineObserver* observer = ThreadObserver()) observer->Printed(kind, line);
}

void PrintFailure(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Print(PrintedKind::kFailure, format, args);
    va_end(args);
}

void PrintWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Print(PrintedKind::kWarning, format, args);
    va_end(args);
}

}  // namespace keelson

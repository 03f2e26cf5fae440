/*
 * Loads a chart through a caller's function, either on a second thread (LoadAhead) or on the
 * calling thread (LoadHere), keeping what the load reports in a Transcript instead of printing it.
 * While the load runs, TranscriptScope points the thread's report sink and GDAL error handler at
 * that Transcript. Replay later hands the kept lines, flushes and GDAL reports to the caller's
 * sink and GDAL handlers in their original order. Start carries the caller's GDAL config options
 * and file source into the task; Take collects the chart or its error before the next Start.
 */
#include "driver/load_ahead.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <pthread.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "db/printed_lines.h"
#include "iso8211/file_source.h"

namespace keelson {
namespace {

void CPL_STDCALL KeepGdalReport(CPLErr kind, CPLErrorNum number, const char* message) {
    // The user data is the Transcript that TranscriptScope pushed with this handler on the loading
    // thread.
    static_cast<Transcript*>(CPLGetErrorHandlerUserData())->Gdal(kind, number, message);
}

// GDAL's thread-local configuration options, copied from one thread to
// another (CPL_DEBUG among them decides which debug messages exist).
struct ConfigOptions {
    struct Destroy {
        void operator()(char** options) const noexcept { CSLDestroy(options); }
    };
    // CPLGetThreadLocalConfigOptions returns a copy the caller owns, so Destroy frees it with
    // CSLDestroy.
    std::unique_ptr<char*, Destroy> list{CPLGetThreadLocalConfigOptions()};
};

LoadedChart LoadWithTranscript(const LoadAhead::Load& load) {
    LoadedChart loaded;
    // The scope comes first, so reports from constructing the chart also land in the transcript.
    TranscriptScope scope(loaded.transcript);
    try {
        loaded.chart = std::make_unique<Chart>();
        load(*loaded.chart, loaded.transcript);
    } catch (...) {
        // Any exception, including non-std ones, is kept beside the transcript, so the reports
        // made before it survive and Take does not throw.
        loaded.error = std::current_exception();
    }
    return loaded;
}

}  // namespace

void Transcript::Add(LineLevel level, const char* format, va_list args) {
    std::string text = FormattedText(format, args);
    // Only one trailing newline is dropped: "line\n\n" becomes "line\n".
    if (!text.empty() && text.back() == '\n') text.pop_back();
    Reported(level, LineStream::kStdout, text);
}

void Transcript::Out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Add(LineLevel::kDebug, format, args);
    va_end(args);
}

void Transcript::OutFailure(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Add(LineLevel::kError, format, args);
    va_end(args);
}

void Transcript::FlushOut() { entries_.push_back({Kind::kFlush, {}}); }

void Transcript::Reported(LineLevel level, LineStream stream, const std::string& text) {
    Entry entry{Kind::kLine, text};
    entry.level = level;
    entry.stream = stream;
    entries_.push_back(std::move(entry));
    // Only error and exception lines count as failures; warnings do not.
    if (level == LineLevel::kError || level == LineLevel::kException) ++failures_;
}

void Transcript::Gdal(CPLErr kind, CPLErrorNum number, const char* message) {
    if (kind == CE_Failure || kind == CE_Fatal) ++failures_;
    Entry entry{Kind::kGdal, message != nullptr ? message : ""};
    entry.gdalKind = kind;
    entry.number = number;
    entries_.push_back(std::move(entry));
}

void Transcript::Replay() {
    ReportSink& reports = CurrentReportSink();
    for (const Entry& entry : entries_) {
        switch (entry.kind) {
            case Kind::kLine:
                reports.Reported(entry.level, entry.stream, entry.text);
                break;
            case Kind::kFlush:
                std::fflush(stdout);
                break;
            case Kind::kGdal:
                if (entry.gdalKind == CE_Debug) {
                    // CPLDebug handed it over as "CATEGORY: message".
                    const size_t colon = entry.text.find(": ");
                    if (colon != std::string::npos) {
                        CPLDebug(entry.text.substr(0, colon).c_str(), "%s", entry.text.c_str() + colon + 2);
                    } else {
                        CPLDebug("ISO8211", "%s", entry.text.c_str());
                    }
                } else {
                    // Issued on the replaying thread, so that thread's installed handler sees the
                    // report.
                    CPLError(entry.gdalKind, entry.number, "%s", entry.text.c_str());
                    if (entry.gdalKind == CE_Failure || entry.gdalKind == CE_Fatal) {
                        // As GDAL's own handler prints it.
                        reports.Shown(LineLevel::kError, "ERROR " + std::to_string(entry.number) + ": " + entry.text);
                    }
                }
                break;
        }
    }
    // Cleared so a second Replay does not repeat entries; failures_ is kept.
    entries_.clear();
}

TranscriptScope::TranscriptScope(Transcript& transcript) : reports_(transcript) {
    // Popped in the destructor, so scopes must end in reverse order of creation.
    CPLPushErrorHandlerEx(KeepGdalReport, &transcript);
}

TranscriptScope::~TranscriptScope() { CPLPopErrorHandler(); }

LoadAhead::~LoadAhead() {
    // For a deferred load, wait runs it here on the destroying thread.
    if (pending_.valid()) pending_.wait();
}

void LoadAhead::Start(size_t index, Load load) {
    index_ = index;
    // Built here, so it copies the caller's options and not the new thread's.
    auto options = std::make_shared<ConfigOptions>();
    // The files are read as on the caller's thread: through its file source.
    auto task = [load = std::move(load), options, source = CurrentFileSource()] {
        const FileSourceScope reading(source);
        CPLSetThreadLocalConfigOptions(options->list.get());
        return LoadWithTranscript(load);
    };
    // The thread starts with the mask in force where it is made.
    const SignalsStayWithCaller signals;
    try {
        // The new thread inherits the mask in force now, while signals is alive.
        pending_ = std::async(std::launch::async, task);
    } catch (const std::system_error&) {
        // No thread to be had: the chart is loaded at its turn instead.
        pending_ = std::async(std::launch::deferred, task);
    }
}

SignalsStayWithCaller::SignalsStayWithCaller() {
    sigset_t blocked;
    sigfillset(&blocked);
    // Faults such as SIGSEGV go to the thread that caused them, so blocking them would not move
    // them.
    for (int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&blocked, synchronous);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

SignalsStayWithCaller::~SignalsStayWithCaller() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

// After get, pending_ is no longer valid, so Holds returns false until the next Start.
LoadedChart LoadAhead::Take() { return pending_.get(); }

LoadedChart LoadHere(const LoadAhead::Load& load) { return LoadWithTranscript(load); }

}  // namespace keelson

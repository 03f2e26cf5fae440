// Helpers for the ISO 8211 reader tests: capturing GDAL error reports,
// in-memory files and a small S-57-like DDR.
#pragma once

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>

#include "support/iso8211_writer.h"

namespace keelson::testing {

struct CplReport {
    CPLErr severity;
    CPLErrorNum number;
    std::string message;
};

// Records every CPLError (and, when asked, every CPLDebug) while alive.
class CplCapture {
public:
    explicit CplCapture(bool withDebug = false) : withDebug_(withDebug) {
        if (withDebug_) {
            const char* old = CPLGetConfigOption("CPL_DEBUG", nullptr);
            if (old != nullptr) oldDebug_ = old;
            hadDebug_ = old != nullptr;
            CPLSetConfigOption("CPL_DEBUG", "ON");
        }
        CPLPushErrorHandlerEx(&CplCapture::Handler, this);
    }
    ~CplCapture() {
        CPLPopErrorHandler();
        if (withDebug_) CPLSetConfigOption("CPL_DEBUG", hadDebug_ ? oldDebug_.c_str() : nullptr);
    }
    CplCapture(const CplCapture&) = delete;
    CplCapture& operator=(const CplCapture&) = delete;

    // Reports other than debug messages.
    std::vector<CplReport> Errors() const {
        std::vector<CplReport> out;
        for (const CplReport& report : reports) {
            if (report.severity != CE_Debug) out.push_back(report);
        }
        return out;
    }
    int DebugCount(const std::string& text) const {
        int count = 0;
        for (const CplReport& report : reports) {
            if (report.severity == CE_Debug && report.message.find(text) != std::string::npos) ++count;
        }
        return count;
    }
    std::string Describe() const {
        std::string out;
        for (const CplReport& report : reports) {
            out += "[" + std::to_string(static_cast<int>(report.severity)) + "," +
                   std::to_string(report.number) + "] " + report.message + "\n";
        }
        return out;
    }

    std::vector<CplReport> reports;

private:
    static void CPL_STDCALL Handler(CPLErr severity, CPLErrorNum number, const char* message) {
        auto* self = static_cast<CplCapture*>(CPLGetErrorHandlerUserData());
        self->reports.push_back({severity, number, message != nullptr ? message : ""});
    }

    bool withDebug_;
    bool hadDebug_ = false;
    std::string oldDebug_;
};

// A file under /vsimem/ holding the given bytes; removed when destroyed.
// Declare it before the Iso8211File that reads it.
class MemFile {
public:
    explicit MemFile(std::string bytes) : bytes_(std::move(bytes)) {
        static std::atomic<int> counter{0};
        path_ = "/vsimem/iso8211_test_" + std::to_string(counter++) + ".000";
        VSILFILE* file = VSIFileFromMemBuffer(path_.c_str(), reinterpret_cast<GByte*>(bytes_.data()),
                                              static_cast<vsi_l_offset>(bytes_.size()), FALSE);
        if (file != nullptr) VSIFCloseL(file);
    }
    ~MemFile() { VSIUnlink(path_.c_str()); }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string bytes_;
    std::string path_;
};

// The DDR of a small S-57-like file: the record identifier field 0001 and a
// few S-57 fields with the formats real cells use.
inline Iso8211Writer S57LikeWriter() {
    Iso8211Writer writer;
    writer.Define({"0000", '0', '0', "", "0001VRIDVRIDATTVVRIDSG2D", ""});
    writer.Define({"0001", '0', '5', "ISO/IEC 8211 Record Identifier", "", "(b12)"});
    writer.Define({"VRID", '1', '6', "Vector record identifier field", "RCNM!RCID!RVER!RUIN",
                   "(b11,b14,b12,b11)"});
    writer.Define({"ATTV", '2', '6', "Vector record attribute field", "*ATTL!ATVL", "(b12,A)"});
    writer.Define({"SG2D", '2', '5', "2-D coordinate field", "*YCOO!XCOO", "(2b24)"});
    writer.Define({"NATF", '2', '6', "Feature record national attribute field", "*ATTL!ATVL", "(b12,A)"});
    writer.Define({"DSNM", '1', '6', "Names", "NAME!EDTN", "(A,R(4))"});
    return writer;
}

}  // namespace keelson::testing

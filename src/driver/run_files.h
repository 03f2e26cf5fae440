// The files of a run, before anything of them is read: which may be read
// (an exchange set's catalogue vouches for them), their lengths and CRC-32s,
// the chain a base cell is read with, and the files a chart keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/chart_editions.h"
#include "db/printed_lines.h"
#include "exchange/exchange_set.h"
#include "exchange/file_identity.h"
#include "s57/updates.h"

namespace keelson {

bool IsDirectory(const std::string& path);
// A file that opens for reading and is no directory (a directory opens for
// reading too; only its reads fail); a file in GDAL's memory too.
bool IsReadableFile(const std::string& path);

// The name BindChart registers a chart under: the cell path after its last
// backslash, as S57Load sets the chart's fileName.
std::string RegistryName(const std::string& path);

// What is known of each file a run reads: its length and CRC-32, read once
// per run, and the exchange-set catalogue that lists it. A file that a
// catalogue lists with another CRC-32 is not read at all.
class RunFiles {
public:
    explicit RunFiles(bool checkCrc) : checkCrc_(checkCrc) {}

    // What becomes of the chart or the update chain when a file is refused.
    static constexpr const char* kBaseRefused = "chart not converted";
    static constexpr const char* kUpdateRefused = "the update chain ends before it";

    // True when `path` may be read: where a catalogue lists it, its CRC-32
    // is the listed one, and (with `identify`) its length and CRC-32 could
    // be read. `report` false keeps everything unprinted (a decision taken
    // ahead of the file's turn, repeated at it); a catalogue that cannot be
    // read is reported once, at the first turn that meets it.
    bool Admit(const std::string& path, bool identify, bool report, const char* refused) {
        std::vector<ExchangeSets::Unreadable> unreadable;
        const std::optional<ExchangeSets::Listing> listing =
            // An encrypted file's CRC-32 is its plaintext's, as the file source gives it.
            checkCrc_ ? sets_.Find(path, report ? &unreadable : nullptr) : std::nullopt;
        for (const ExchangeSets::Unreadable& catalogue : unreadable) {
            if (catalogue.file.empty()) {
                PrintWarning("[WARNING] Exchange-set catalogue not read (%s), its CRCs not checked: %s\n",
                             catalogue.reason.c_str(), catalogue.catalogue.c_str());
            } else {
                PrintWarning("[WARNING] Exchange-set catalogue entry not read (%s), the CRC of %s not checked: %s\n",
                             catalogue.reason.c_str(), catalogue.file.c_str(), catalogue.catalogue.c_str());
            }
        }
        if (!listing && !identify) return true;
        FileIdentity identity;
        std::string error;
        if (!identities_.Of(path, identity, error)) {
            if (report) PrintFailure("[ERROR] File not read for its CRC-32 (%s), %s: %s\n", error.c_str(), refused,
                                     path.c_str());
            return false;
        }
        if (listing && listing->crc32 != identity.crc32) {
            if (report) {
                PrintFailure("[ERROR] CRC-32 mismatch: the file's is %s, %s lists %s; %s: %s\n",
                             CrcText(identity.crc32).c_str(), listing->catalogue.c_str(),
                             CrcText(listing->crc32).c_str(), refused, path.c_str());
            }
            return false;
        }
        return true;
    }
    // The update files of base cell `path` its exchange set's catalogue
    // lists, wherever in the set they are.
    std::vector<std::string> ListedUpdateFiles(const std::string& path) { return sets_.ListedUpdateFiles(path); }
    // Its length and CRC-32 as Admit read them (read now if it did not).
    FileIdentity IdentityOf(const std::string& path) {
        FileIdentity identity;
        std::string error;
        identities_.Of(path, identity, error);
        return identity;
    }

private:
    const bool checkCrc_;
    ExchangeSets sets_;
    FileIdentities identities_;
};

// The chain a chart is read with, from DSIDs alone: the base cell and the
// update files found for it (beside it, in its edition's update folders,
// where its catalogue lists them) that follow on, each admitted first; or
// the base cell alone (an update file, by its name, reads its DSID alone).
UpdatePlan PlanChart(const std::string& path, bool applyUpdates, RunFiles& files, const AdmitFile& admit);

// The state a chart read from `base` and `applied` is in; `files` knows
// their bytes.
ChartEdition EditionOf(const CellEdition& base, const std::vector<CellEdition>& applied, RunFiles& files);

// The files a chart was read from, kept under their paths: each as
// delivered, an S-63 file encrypted. False (reported, naming `path`) when
// one cannot be read.
bool KeptSources(const std::vector<std::string>& files, std::vector<ChartSource>& sources, const std::string& path);

// A chart's kept files in GDAL's memory, each under its own name in a folder
// of its own, so that they read as the cell and its update files did; gone
// with the object.
class RestoredFiles {
public:
    explicit RestoredFiles(const std::vector<ChartSource>& sources);
    ~RestoredFiles();
    RestoredFiles(const RestoredFiles&) = delete;
    RestoredFiles& operator=(const RestoredFiles&) = delete;

    // The memory file that could not be written; empty when all were.
    const std::string& Failed() const { return failed_; }
    const std::vector<std::string>& Paths() const { return paths_; }

private:
    std::string folder_;
    std::string failed_;
    std::vector<std::string> paths_;
};

}  // namespace keelson

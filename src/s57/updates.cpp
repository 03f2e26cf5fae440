// Finding the update files beside a base cell and deciding, from their DSID
// records alone, which of them continue its chain.
#include "s57/updates.h"

#include <cpl_string.h>
#include <cpl_vsi.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "numbers/number_text.h"
#include "s57/field_reader.h"
#include "s57/record_codes.h"
#include "s57/report.h"
#include "s57/update_internal.h"

namespace keelson {

using namespace s57;  // the record codes

namespace {

namespace fs = std::filesystem;

// Frees a list of names VSIReadDir made.
struct NameListFreer {
    void operator()(char** names) const noexcept { CSLDestroy(names); }
};

// A fixed-width date with blanks for "none".
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

int32_t UpdateFileNumber(std::string_view name, std::string_view stem) {
    if (name.size() != stem.size() + 4 || name[stem.size()] != '.' ||
        !EqualsIgnoreCase(name.substr(0, stem.size()), stem)) {
        return 0;
    }
    int32_t number = 0;
    for (char c : name.substr(stem.size() + 1)) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + (c - '0');
    }
    return number;
}

std::string QuietGdalErrors::LastMessage() {
    std::string message = CPLGetLastErrorMsg();
    std::replace(message.begin(), message.end(), '\n', ' ');
    while (!message.empty() && message.back() == ' ') message.pop_back();
    return message;
}

bool ParseEditionNumber(const std::string& text, int32_t& value) {
    const NumberReading<int32_t> number = StrictNumber<int32_t>(text);
    if (!number.IsWhole() || number.sign || number.value > 999999999) return false;
    value = number.value;
    return true;
}

bool EditionFromRecord(DataRecord& record, CellEdition& edition, std::string& reason) {
    if (record.FieldCount() < 2 || record.fields[1].definition == nullptr ||
        record.fields[1].definition->tag != "DSID") {
        reason = "no DSID record";
        return false;
    }
    FieldReader dsid(record.fields[1]);
    int32_t rcnm = 0, rcid = 0, intu = 0;
    std::string edtn, updn;
    if (!dsid.Valid() || !dsid.Int(rcnm) || !dsid.Int(rcid) || !dsid.Int(edition.expp) || !dsid.Int(intu) ||
        !dsid.Text(edition.dsnm) || !dsid.Text(edtn) || !dsid.Text(updn) || !dsid.Text(edition.applicationDate) ||
        !dsid.Text(edition.issueDate)) {
        reason = "its DSID field is short";
        return false;
    }
    edition.applicationDate = Trimmed(edition.applicationDate);
    edition.issueDate = Trimmed(edition.issueDate);
    if (!ParseEditionNumber(edtn, edition.edition)) {
        reason = "its EDTN \"" + edtn + "\" is not a number";
        return false;
    }
    if (!ParseEditionNumber(updn, edition.update)) {
        reason = "its UPDN \"" + updn + "\" is not a number";
        return false;
    }
    return true;
}

bool ReadCellEdition(const std::string& path, CellEdition& edition) {
    edition = CellEdition{};
    edition.path = path;
    std::string reason;
    {
        QuietGdalErrors quiet;
        Iso8211File file;
        if (!file.Open(path)) {
            reason = "not readable as ISO 8211 (" + QuietGdalErrors::LastMessage() + ")";
        } else if (DataRecord* record = file.NextRecord(); record == nullptr) {
            const std::string cause = QuietGdalErrors::LastMessage();
            reason = cause.empty() ? "no data record" : "no readable data record (" + cause + ")";
        } else if (EditionFromRecord(*record, edition, reason)) {
            return true;
        }
    }
    ReportLine("ReadCellEdition(): ", path, ": ", reason);
    return false;
}

namespace {

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsFolder(const std::string& path) {
    VSIStatBufL status;
    return VSIStatL(path.c_str(), &status) == 0 && VSI_ISDIR(status.st_mode);
}

// The folders a base cell's update files may be in: its own, and where it
// lies as official media lay a cell out (CELL/EDITION/UPDATE/CELL.NNN, the
// base cell in CELL/EDITION/0), every update folder of its edition.
std::vector<fs::path> UpdateFolders(const fs::path& folder, const std::string& stem) {
    std::vector<fs::path> folders = {folder};
    const fs::path edition = folder.parent_path();
    if (!AllDigits(folder.filename().string()) || !AllDigits(edition.filename().string()) ||
        !EqualsIgnoreCase(edition.parent_path().filename().string(), stem)) {
        return folders;
    }
    const std::unique_ptr<char*, NameListFreer> names(VSIReadDir(edition.string().c_str()));
    for (char** name = names.get(); name != nullptr && *name != nullptr; ++name) {
        if (AllDigits(*name) && *name != folder.filename().string() && IsFolder((edition / *name).string())) {
            folders.push_back(edition / *name);
        }
    }
    return folders;
}

}  // namespace

namespace {

// The update files found for a base cell and those given beside them, each
// once (by its absolute path), in the order of their names' numbers.
std::vector<std::string> CandidateFiles(const std::string& basePath, const std::vector<std::string>& listed) {
    std::vector<std::string> files = FindUpdateFiles(basePath);
    if (listed.empty()) return files;
    auto key = [](const std::string& path) {
        std::error_code error;
        return fs::absolute(path, error).lexically_normal().string();
    };
    std::set<std::string> seen;
    for (const std::string& file : files) seen.insert(key(file));
    const std::string stem = fs::path(basePath).stem().string();
    for (const std::string& file : listed) {
        if (seen.insert(key(file)).second) files.push_back(file);
    }
    std::stable_sort(files.begin(), files.end(), [&stem](const std::string& a, const std::string& b) {
        return UpdateFileNumber(fs::path(a).filename().string(), stem) <
               UpdateFileNumber(fs::path(b).filename().string(), stem);
    });
    return files;
}

}  // namespace

std::vector<std::string> FindUpdateFiles(const std::string& basePath) {
    const fs::path base(basePath);
    const std::string stem = base.stem().string();
    std::vector<std::pair<int32_t, std::string>> found;
    for (const fs::path& folder : UpdateFolders(base.parent_path(), stem)) {
        // Listed through GDAL's file system, so that a cell held in memory
        // (/vsimem) finds its update files there too.
        const std::string listed = folder.empty() ? "." : folder.string();
        const std::unique_ptr<char*, NameListFreer> names(VSIReadDir(listed.c_str()));
        for (char** name = names.get(); name != nullptr && *name != nullptr; ++name) {
            const int32_t number = UpdateFileNumber(*name, stem);
            if (number == 0) continue;
            VSIStatBufL status;
            if (VSIStatL((fs::path(listed) / *name).string().c_str(), &status) != 0 || !VSI_ISREG(status.st_mode)) {
                continue;
            }
            found.emplace_back(number, (folder / *name).string());
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto& entry : found) paths.push_back(std::move(entry.second));
    return paths;
}

UpdatePlan PlanUpdates(const std::string& basePath, const AdmitFile& admit, const std::vector<std::string>& listed) {
    UpdatePlan plan;
    if (!ReadCellEdition(basePath, plan.base)) return plan;
    plan.valid = true;
    if (plan.base.expp != kNewDataSet) {
        ReportLine("PlanUpdates(): ", basePath, ": not a base cell (EXPP ", plan.base.expp, "); no update applied");
        return plan;
    }

    std::vector<CellEdition> candidates;
    // The update files by the number their names give them: what each holds
    // by its DSID (-1: not read), and those not admitted.
    const std::string stem = std::filesystem::path(basePath).stem().string();
    std::map<int32_t, std::pair<std::string, int32_t>> named;
    std::set<int32_t> refused;
    for (const std::string& path : CandidateFiles(basePath, listed)) {
        const int32_t number = UpdateFileNumber(std::filesystem::path(path).filename().string(), stem);
        named.emplace(number, std::make_pair(path, -1));
        if (admit && !admit(path)) {
            refused.insert(number);
            continue;
        }
        CellEdition edition;
        if (!ReadCellEdition(path, edition)) continue;  // reported; its number stays missing
        if (const auto entry = named.find(number); entry != named.end() && entry->second.first == path) {
            entry->second.second = edition.update;
        }
        if (edition.expp != kRevision) {
            ReportLine("PlanUpdates(): ", path, ": not an update file (EXPP ", edition.expp, "); left out");
            continue;
        }
        if (edition.edition != 0 && edition.edition != plan.base.edition) {
            ReportLine("PlanUpdates(): ", path, ": an update of edition ", edition.edition,
                       ", the base cell is edition ", plan.base.edition, "; left out");
            continue;
        }
        // A re-issued base cell already holds the updates up to its UPDN.
        if (edition.update <= plan.base.update) continue;
        candidates.push_back(std::move(edition));
    }
    // The DSIDs decide the order; the file names only break ties.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CellEdition& a, const CellEdition& b) { return a.update < b.update; });

    int32_t next = plan.base.update + 1;
    bool chainEnded = false;
    for (const CellEdition& edition : candidates) {
        if (edition.edition == 0) {
            // A withdrawn cell must not be shown, even past a gap.
            ReportLine("PlanUpdates(): ", edition.path, ": EDTN 0, the cell is cancelled");
            plan.cancelled = true;
            chainEnded = true;
            continue;
        }
        if (chainEnded) continue;
        if (edition.update < next) {
            ReportLine("PlanUpdates(): ", edition.path, ": update ", edition.update, " given twice; left out");
        } else if (edition.update > next) {
            // The gap is the fault of the file named for the missing update
            // where that holds another one; a file refused was reported so.
            const auto owner = named.find(next);
            if (owner != named.end() && owner->second.second >= 0 && owner->second.second != next) {
                ReportLine("PlanUpdates(): ", owner->second.first, ": its DSID says update ", owner->second.second,
                           ", its name update ", next, "; updates from ", next, " on are not applied");
            } else if (refused.count(next) == 0) {
                ReportLine("PlanUpdates(): ", edition.path, ": update ", next, " is missing; updates from ",
                           edition.update, " on are not applied");
            }
            chainEnded = true;
        } else {
            plan.updates.push_back(edition);
            ++next;
        }
    }
    return plan;
}

}  // namespace keelson

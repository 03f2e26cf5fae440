/*
 * Reads exchange-set catalogues, which are ISO 8211 files whose CATD records list files and their
 * CRC-32s. For a given path it finds the catalogue, in the file's folder or a folder above, that
 * lists the file, and the CRC listed for it. ExchangeSets caches one Catalogue per folder, read on
 * first visit. ListingCatalogue walks upward from the file, extending the path below each folder,
 * and matches entries by last name and then by suffix at a folder boundary. Catalogue failures are
 * handed out once, to the first lookup that collects them.
 */
#include "exchange/exchange_set.h"

#include <cpl_error.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

#include "exchange/file_identity.h"
#include "iso8211/iso8211.h"
#include "s57/field_reader.h"
#include "s57/updates.h"

namespace keelson {
namespace {

namespace fs = std::filesystem;

// Both listed names and looked-up names are upper-cased, so matching ignores ASCII case.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// GDAL's reports of the ISO 8211 reader kept, not printed, while a
// catalogue is read: its failure is reported in one line.
class QuietErrors {
public:
    QuietErrors() {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        // The reset makes Failed and Message describe only errors raised while this catalogue is
        // read.
        CPLErrorReset();
    }
    ~QuietErrors() { CPLPopErrorHandler(); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

    // Warnings do not make a catalogue unreadable; only failures and fatal errors do.
    static bool Failed() { return CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal; }
    static std::string Message() {
        std::string message = CPLGetLastErrorMsg();
        // GDAL messages may span lines; flattening them keeps the reason inside one report line.
        std::replace(message.begin(), message.end(), '\n', ' ');
        while (!message.empty() && message.back() == ' ') message.pop_back();
        return message;
    }
};

// The CATD field of a record, or null.
const RecordField* CatdField(const DataRecord& record) {
    for (const RecordField& field : record.fields) {
        if (field.definition != nullptr && field.definition->tag == "CATD") return &field;
    }
    return nullptr;
}

}  // namespace

bool ReadExchangeCatalogue(const std::string& path, std::vector<CatdEntry>& entries,
                           std::vector<CatdProblem>& problems, std::string& reason) {
    // Both outputs are cleared, so they never mix entries from an earlier catalogue.
    entries.clear();
    problems.clear();
    const QuietErrors quiet;
    Iso8211File file;
    if (!file.Open(path)) {
        reason = "not readable as ISO 8211 (" + QuietErrors::Message() + ")";
        return false;
    }
    // Counts every CATD record, rejected ones included, so a record cut short before FILE can be
    // named by its position, e.g. "CATD record 3".
    size_t records = 0;
    while (DataRecord* record = file.NextRecord()) {
        const RecordField* catd = CatdField(*record);
        if (catd == nullptr) continue;
        ++records;
        FieldReader reader(*catd);
        std::string rcnm, rcid, lfil, volm, impl, slat, wlon, nlat, elon;
        CatdEntry entry;
        // The subfields are read by position: RCNM, RCID, FILE, then LFIL through ELON, then CRCS.
        if (!reader.Valid() || !reader.Text(rcnm) || !reader.Text(rcid) || !reader.Text(entry.file)) {
            problems.push_back({"CATD record " + std::to_string(records), "the record is cut short before FILE"});
            continue;
        }
        if (!reader.Text(lfil) || !reader.Text(volm) || !reader.Text(impl) || !reader.Text(slat) ||
            !reader.Text(wlon) || !reader.Text(nlat) || !reader.Text(elon) || !reader.Text(entry.crc)) {
            problems.push_back({entry.file, "its CATD record is cut short"});
            continue;
        }
        uint32_t crc = 0;
        // An empty CRCS keeps the entry; a non-empty one must parse or the entry is dropped with a
        // problem.
        if (!entry.crc.empty() && !ParseCrcText(entry.crc, crc)) {
            problems.push_back({entry.file, "its CRCS \"" + entry.crc + "\" is not one to eight hexadecimal digits"});
            continue;
        }
        entries.push_back(std::move(entry));
    }
    // A read failure rejects the whole catalogue, even when entries were already collected.
    if (QuietErrors::Failed()) {
        reason = "a record cannot be read (" + QuietErrors::Message() + ")";
        return false;
    }
    // A readable ISO 8211 file with no CATD record is still refused.
    if (records == 0) {
        reason = "no CATD record";
        return false;
    }
    return true;
}

// One folder's catalogue: none, read, or unreadable.
struct ExchangeSets::Catalogue {
    enum class State { kNone, kRead, kUnreadable } state = State::kNone;
    std::string path;
    std::string reason;
    // Set by the first lookup that collects reports, so the failure and its problems are handed
    // out once.
    bool reported = false;
    std::vector<CatdProblem> problems;  // reported with the catalogue's first use
    std::vector<std::string> files;  // every FILE as listed, with '/' between folders
    // Upper-cased FILE with backslashes, by its last part, and its CRC.
    std::multimap<std::string, std::pair<std::string, uint32_t>> byName;

    std::optional<uint32_t> Lookup(const std::string& name, const std::string& below) const {
        const auto [first, last] = byName.equal_range(name);
        for (auto it = first; it != last; ++it) {
            const std::string& listed = it->second.first;
            // FILE ends with the path below the folder, at a folder boundary.
            if (listed.size() >= below.size() &&
                listed.compare(listed.size() - below.size(), below.size(), below) == 0 &&
                (listed.size() == below.size() || listed[listed.size() - below.size() - 1] == '\\')) {
                return it->second.second;
            }
        }
        return std::nullopt;
    }
};

ExchangeSets::ExchangeSets() = default;
ExchangeSets::~ExchangeSets() = default;

ExchangeSets::Catalogue& ExchangeSets::At(const std::string& folder) {
    // The slot is created and cached even when there is no catalogue or it is unreadable, so each
    // folder is probed only once.
    std::unique_ptr<Catalogue>& slot = folders_[folder];
    if (slot) return *slot;
    slot = std::make_unique<Catalogue>();
    Catalogue& catalogue = *slot;
    catalogue.path = (fs::path(folder) / kCatalogueFileName).string();
    std::error_code error;
    // A missing file, or an error while checking it, leaves the state kNone.
    if (!fs::is_regular_file(catalogue.path, error)) return catalogue;
    std::vector<CatdEntry> entries;
    if (!ReadExchangeCatalogue(catalogue.path, entries, catalogue.problems, catalogue.reason)) {
        catalogue.state = Catalogue::State::kUnreadable;
        return catalogue;
    }
    catalogue.state = Catalogue::State::kRead;
    for (CatdEntry& entry : entries) {
        std::string relative = entry.file;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        catalogue.files.push_back(std::move(relative));
        uint32_t crc = 0;
        // Entries without a CRC stay in `files`, which ListedUpdateFiles uses, but never in
        // `byName`, so Find never matches them.
        if (!ParseCrcText(entry.crc, crc)) continue;  // a file without a CRC (text files)
        std::string listed = Upper(std::move(entry.file));
        std::replace(listed.begin(), listed.end(), '/', '\\');
        const size_t backslash = listed.find_last_of('\\');
        std::string name = backslash == std::string::npos ? listed : listed.substr(backslash + 1);
        catalogue.byName.emplace(std::move(name), std::make_pair(std::move(listed), crc));
    }
    return catalogue;
}

ExchangeSets::Catalogue* ExchangeSets::ListingCatalogue(const std::string& path, std::vector<Unreadable>* unreadable,
                                                uint32_t* crc) {
    std::error_code error;
    // An absolute, normalized path makes the upward walk and the cache keys independent of "..",
    // and of how the path was given.
    const fs::path file = fs::absolute(path, error).lexically_normal();
    if (error || !file.has_filename()) return nullptr;
    const std::string name = Upper(file.filename().string());
    std::string below = name;
    fs::path folder = file.parent_path();
    while (true) {
        Catalogue& catalogue = At(folder.string());
        if (catalogue.state != Catalogue::State::kNone && unreadable != nullptr && !catalogue.reported) {
            catalogue.reported = true;
            // A whole-catalogue failure carries an empty file name; Admit tells the two kinds of
            // report apart by that.
            if (catalogue.state == Catalogue::State::kUnreadable) unreadable->push_back({catalogue.path, catalogue.reason, {}});
            for (const CatdProblem& problem : catalogue.problems) {
                unreadable->push_back({catalogue.path, problem.reason, problem.file});
            }
        }
        if (catalogue.state == Catalogue::State::kRead) {
            // The nearest folder whose catalogue lists the file wins.
            if (const std::optional<uint32_t> listed = catalogue.Lookup(name, below)) {
                if (crc != nullptr) *crc = *listed;
                return &catalogue;
            }
        }
        const fs::path parent = folder.parent_path();
        // The walk stops at the root, whose parent path is itself.
        if (parent == folder || !folder.has_filename()) break;
        // For /a/b/GB1.000, the path below /a/b is "GB1.000", and the path below /a is
        // "B\GB1.000".
        below = Upper(folder.filename().string()) + "\\" + below;
        folder = parent;
    }
    return nullptr;
}

std::optional<ExchangeSets::Listing> ExchangeSets::Find(const std::string& path,
                                                        std::vector<Unreadable>* unreadable) {
    uint32_t crc = 0;
    const Catalogue* catalogue = ListingCatalogue(path, unreadable, &crc);
    if (catalogue == nullptr) return std::nullopt;
    return ExchangeSets::Listing{catalogue->path, crc};
}

std::vector<std::string> ExchangeSets::ListedUpdateFiles(const std::string& basePath) {
    // No reports are collected here; catalogue problems reach the caller only through Find.
    const Catalogue* catalogue = ListingCatalogue(basePath, nullptr, nullptr);
    std::vector<std::string> updates;
    if (catalogue == nullptr) return updates;
    const std::string stem = fs::path(basePath).stem().string();
    const fs::path root = fs::path(catalogue->path).parent_path();
    for (const std::string& listed : catalogue->files) {
        if (UpdateFileNumber(fs::path(listed).filename().string(), stem) == 0) continue;
        // Listed paths are resolved against the catalogue's folder, and only the ones that exist
        // as regular files are returned, in catalogue order.
        const fs::path file = root / listed;
        std::error_code error;
        if (fs::is_regular_file(file, error)) updates.push_back(file.string());
    }
    return updates;
}

}  // namespace keelson

/*
 * Decides which cell a chart file holds and which registered rows are the same cell. IdentityOf
 * names a chart by its trimmed DSNM, or else by its file name; MatchUnnamed finds the registered
 * row for a chart that has no name, and DuplicateCharts sorts the registrations of one cell so
 * that the newest is kept. The per-file sizes and CRCs are stored as newline-joined text, and
 * SplitIdentities reads them back only when every line parses. IsLayerTable tells layer tables
 * apart from the other tables by their prefix and number.
 */
#include "db/chart_editions.h"

#include <algorithm>
#include <map>

#include "db/layer_sink.h"

namespace keelson {

// Either slash or backslash separates; a path with neither is returned whole, and one ending in a
// separator gives an empty name.
std::string LastPathComponent(const std::string& path) {
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Leading and trailing blanks are cut, so "  ABC1 " names "ABC1"; an empty or all-blank DSNM falls
// back to the file name of the path.
ChartIdentity IdentityOf(const std::string& dsnm, const std::string& path) {
    // DSNM is fixed-width in some producers' cells: blanks are no part of it.
    const size_t first = dsnm.find_first_not_of(' ');
    const std::string name =
        first == std::string::npos ? std::string() : dsnm.substr(first, dsnm.find_last_not_of(' ') + 1 - first);
    return ChartIdentity{name.empty() ? LastPathComponent(path) : name, path};
}

// Two passes, so that an exact path match wins over an earlier row whose file name merely equals
// the cell; a chart with an empty cell name matches only by path, and no match gives -1.
int32_t MatchUnnamed(const std::vector<std::pair<int32_t, std::string>>& unnamed, const ChartIdentity& identity) {
    for (const auto& [uid, name] : unnamed) {
        if (name == identity.path) return uid;
    }
    for (const auto& [uid, name] : unnamed) {
        if (!identity.cell.empty() && LastPathComponent(name) == identity.cell) return uid;
    }
    return -1;
}

std::string RegisteredChart::Cell() const { return dsnm.empty() ? LastPathComponent(name) : dsnm; }

std::string RegisteredChart::State() const {
    if (!recorded) return "edition not recorded";
    return "edition " + std::to_string(edition) + " update " + std::to_string(update);
}

std::vector<DuplicateChart> DuplicateCharts(const std::vector<RegisteredChart>& rows) {
    std::map<std::string, std::vector<const RegisteredChart*>> cells;
    for (const RegisteredChart& row : rows) {
        const std::string cell = row.Cell();
        if (!cell.empty()) cells[cell].push_back(&row);  // a nameless row names no cell
    }
    // Orders rows from oldest to newest: an unrecorded edition is older than any recorded one,
    // then edition, then update, then the lower uid. max_element therefore keeps the newest, and
    // among equals the highest uid.
    auto older = [](const RegisteredChart* a, const RegisteredChart* b) {
        if (a->recorded != b->recorded) return !a->recorded;
        if (a->recorded && a->edition != b->edition) return a->edition < b->edition;
        if (a->recorded && a->update != b->update) return a->update < b->update;
        return a->uid < b->uid;
    };
    std::vector<DuplicateChart> duplicates;
    for (const auto& [cell, held] : cells) {
        // A cell registered once has no duplicate.
        if (held.size() < 2) continue;
        const RegisteredChart* kept = *std::max_element(held.begin(), held.end(), older);
        for (const RegisteredChart* row : held) {
            if (row != kept) duplicates.push_back({*row, *kept});
        }
    }
    return duplicates;
}

// True when the name is a layer prefix followed by one or more digits and nothing else: the prefix
// plus "12" matches, while the bare prefix or the prefix plus "1a" does not.
bool IsLayerTable(std::string_view name) {
    for (const LayerSchema& layer : AllLayers()) {
        const std::string_view prefix = layer.prefix;
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
        bool digits = true;
        for (char c : name.substr(prefix.size())) digits = digits && c >= '0' && c <= '9';
        if (digits) return true;
    }
    return false;
}

std::string JoinFiles(const std::vector<std::string>& lines) {
    std::string joined;
    for (const std::string& line : lines) {
        if (!joined.empty()) joined += '\n';
        joined += line;
    }
    return joined;
}

// Empty text gives no lines, and a final newline adds no empty line after it; an empty line
// between two others is kept.
std::vector<std::string> SplitFiles(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string JoinSizes(const std::vector<FileIdentity>& identities) {
    std::vector<std::string> lines;
    for (const FileIdentity& identity : identities) lines.push_back(std::to_string(identity.size));
    return JoinFiles(lines);
}

std::string JoinCrcs(const std::vector<FileIdentity>& identities) {
    std::vector<std::string> lines;
    for (const FileIdentity& identity : identities) lines.push_back(CrcText(identity.crc32));
    return JoinFiles(lines);
}

// All or nothing: a zero count, a line count unlike count in either text, a size that is not 1 to
// 19 digits, or a CRC that does not parse gives an empty result. Nineteen digits stay below the
// range of unsigned long long, so stoull cannot overflow.
std::vector<FileIdentity> SplitIdentities(const std::string& sizes, const std::string& crcs, size_t count) {
    const std::vector<std::string> sizeLines = SplitFiles(sizes);
    const std::vector<std::string> crcLines = SplitFiles(crcs);
    if (count == 0 || sizeLines.size() != count || crcLines.size() != count) return {};
    std::vector<FileIdentity> identities(count);
    for (size_t i = 0; i < count; ++i) {
        const std::string& size = sizeLines[i];
        if (size.empty() || size.size() > 19 || size.find_first_not_of("0123456789") != std::string::npos ||
            !ParseCrcText(crcLines[i], identities[i].crc32)) {
            return {};
        }
        identities[i].size = std::stoull(size);
    }
    return identities;
}

// Equal only when every field matches, the file list and file identities included.
bool ChartEdition::operator==(const ChartEdition& other) const {
    return edition == other.edition && update == other.update && baseUpdate == other.baseUpdate &&
           baseIssueDate == other.baseIssueDate && updateIssueDate == other.updateIssueDate &&
           applicationDate == other.applicationDate && files == other.files && identities == other.identities &&
           complete == other.complete;
}

}  // namespace keelson

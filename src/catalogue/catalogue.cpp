#include "catalogue/catalogue.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "numbers/number_text.h"

namespace keelson {

namespace {

// Splits a line into comma-separated columns. A column that starts with a
// double quote runs to its closing quote (a doubled quote stands for one),
// so commas inside it do not split.
std::vector<std::string> SplitColumns(std::string_view line) {
    std::vector<std::string> columns;
    std::string column;
    size_t i = 0;
    for (;;) {
        column.clear();
        if (i < line.size() && line[i] == '"') {
            ++i;
            while (i < line.size()) {
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        column += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                column += line[i++];
            }
        }
        // Unquoted text, or whatever follows a closing quote, up to the comma.
        while (i < line.size() && line[i] != ',') column += line[i++];
        columns.push_back(column);
        if (i >= line.size()) break;
        ++i;  // the comma
    }
    return columns;
}

}  // namespace

std::optional<CatalogueEntry> ParseCatalogueLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::vector<std::string> columns = SplitColumns(line);
    if (columns.size() < 3) return std::nullopt;
    // The code: the number the column starts with; 0 when there is none or it
    // is beyond int32_t.
    const NumberReading<int32_t> code = StrictNumber<int32_t>(columns[0]);
    return CatalogueEntry{code.IsNumber() ? code.value : 0, columns[2]};
}

std::string CataloguePath(const std::string& folder, std::string_view fileName) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    path += fileName;
    return path;
}

namespace {

bool ReadCatalogueFile(const std::string& path, std::map<int32_t, std::string>& table) {
    std::ifstream file(path);
    if (!file) return false;
    std::string line;
    // A folder opens like a file but cannot be read.
    if (!std::getline(file, line) && file.bad()) return false;  // header
    while (std::getline(file, line)) {
        if (auto entry = ParseCatalogueLine(line)) table[entry->code] = std::move(entry->acronym);
    }
    return true;
}

// The catalogues read so far, by path, with the size and modification time
// they had: a run over many charts reads each file once, and a file changed
// since is read again.
struct ReadCatalogue {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    std::map<int32_t, std::string> table;
};

std::mutex catalogueMutex;
std::map<std::string, ReadCatalogue>& ReadCatalogues() {
    static std::map<std::string, ReadCatalogue> catalogues;
    return catalogues;
}

}  // namespace

bool LoadCatalogueFile(const std::string& path, std::map<int32_t, std::string>& table) {
    std::error_code error;
    ReadCatalogue read;
    read.size = std::filesystem::file_size(path, error);
    if (!error) read.modified = std::filesystem::last_write_time(path, error);
    if (!error) {
        const std::lock_guard<std::mutex> lock(catalogueMutex);
        const auto cached = ReadCatalogues().find(path);
        if (cached != ReadCatalogues().end() && cached->second.size == read.size &&
            cached->second.modified == read.modified) {
            for (const auto& [code, acronym] : cached->second.table) table[code] = acronym;
            return true;
        }
    }
    if (!ReadCatalogueFile(path, read.table)) return false;
    for (const auto& [code, acronym] : read.table) table[code] = acronym;
    if (!error) {
        const std::lock_guard<std::mutex> lock(catalogueMutex);
        ReadCatalogues()[path] = std::move(read);
    }
    return true;
}

}  // namespace keelson

#include "catalogue/catalogue.h"

#include <fstream>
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

bool LoadCatalogueFile(const std::string& path, std::map<int32_t, std::string>& table) {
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

}  // namespace keelson

// The S-57 object class and attribute catalogues (s57objectclasses.csv,
// s57attributes.csv): code in the first column, acronym in the third, one
// header line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace keelson {

struct CatalogueEntry {
    int32_t code = 0;
    std::string acronym;
};

// One data line of a catalogue file. The code is the decimal number leading
// the first column (0 when there is none). The acronym is the third column;
// when the line holds a double quote, the first quoted column counts as one
// column even if it contains commas. A line that has no third column gives
// nothing. A trailing CR/LF is not part of any column.
std::optional<CatalogueEntry> ParseCatalogueLine(std::string_view line);

// The path of a catalogue file in a resource folder: the folder and the file
// name joined by "/" unless the folder is empty or already ends with a path
// separator.
std::string CataloguePath(const std::string& folder, std::string_view fileName);

// Reads a catalogue file (its first line is the header) into `table`, a later
// line replacing an earlier acronym of the same code. Returns false when the
// file cannot be opened or read (a folder, for one); `table` is then
// unchanged. A file is parsed once per process while its size and
// modification time stay the same; thread-safe.
bool LoadCatalogueFile(const std::string& path, std::map<int32_t, std::string>& table);

}  // namespace keelson

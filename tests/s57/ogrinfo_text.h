// GDAL's ogrinfo as an independent reading of a cell: runs it and parses
// its text output (features, their fields and WKT geometry).
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace keelson::ogrinfo {

// Reads the command's standard output through popen in 64 KiB chunks until fread returns 0, and
// returns it whole; if the pipe cannot be opened the result is empty, and pclose runs as the
// unique_ptr's deleter on every return path.
inline std::string RunCommand(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    if (!pipe) return out;
    char buffer[65536];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
    return out;
}

inline bool HaveOgrinfo() {
    // Checked once per process through the function-local static; it counts as present only when
    // the version text begins with "GDAL", so a shell error message written to stdout reads as
    // missing.
    static const bool have = RunCommand("ogrinfo --version 2>/dev/null").rfind("GDAL", 0) == 0;
    return have;
}

// One feature of ogrinfo's text output: "  NAME (Type) = value" lines and a
// geometry line.
struct OgrFeature {
    std::string layer;
    std::map<std::string, std::pair<std::string, std::string>> fields;  // name -> (type, value)
    std::string geometry;

    // A field the feature lacks reads as the empty string rather than as an error.
    std::string Value(const std::string& name) const {
        auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second.second;
    }
    // atoi gives 0 for a missing field or a non-numeric value, so Int("RCID") on a foreign line is
    // 0.
    int Int(const std::string& name) const { return std::atoi(Value(name).c_str()); }
};

inline std::vector<OgrFeature> ParseOgrinfo(const std::string& text) {
    std::vector<OgrFeature> features;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("OGRFeature(", 0) == 0) {
            OgrFeature feature;
            // "OGRFeature(" is 11 characters, so "OGRFeature(LIGHTS):5" yields layer "LIGHTS", the
            // text up to the first ')'.
            feature.layer = line.substr(11, line.find(')') - 11);
            features.push_back(std::move(feature));
            continue;
        }
        // Lines before the first feature header, and lines not indented by two spaces, belong to
        // no feature and are dropped.
        if (features.empty() || line.size() < 3 || line.compare(0, 2, "  ") != 0) continue;
        const std::string body = line.substr(2);
        const size_t open = body.find(" (");
        const size_t equals = body.find(") = ");
        // A field line needs " (" before ") = " and no space before " (", so "  OBJNAM (String) =
        // Main St" gives name "OBJNAM", type "String", value "Main St"; any other indented line is
        // taken as the geometry, and a later one replaces an earlier one.
        if (open != std::string::npos && equals != std::string::npos && open < equals &&
            body.find(' ') == open) {
            features.back().fields[body.substr(0, open)] = {body.substr(open + 2, equals - open - 2),
                                                            body.substr(equals + 4)};
        } else {
            features.back().geometry = body;
        }
    }
    return features;
}

// The coordinates of a WKT text, as (x, y, z) with z 0 for 2-D geometry.
inline std::vector<std::array<double, 3>> Coordinates(const std::string& wkt) {
    // The dimension is taken from the " Z " marker, as in "POINT Z (1 2 3)"; without it numbers
    // are grouped in pairs.
    const bool z = wkt.find(" Z ") != std::string::npos;
    std::vector<double> numbers;
    const char* p = wkt.c_str();
    while (*p != '\0') {
        // A digit, '-' or '.' starts a number that strtod reads, and p jumps past it; every other
        // character is skipped one at a time.
        if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '.') {
            char* end = nullptr;
            numbers.push_back(std::strtod(p, &end));
            p = end;
        } else {
            ++p;
        }
    }
    std::vector<std::array<double, 3>> out;
    const size_t dim = z ? 3 : 2;
    // Numbers are grouped by dim, and a trailing group shorter than dim is dropped: "LINESTRING (1
    // 2,3 4)" gives (1,2,0) and (3,4,0), and "POINT Z (1.5 -2 3)" gives one point (1.5,-2,3).
    for (size_t i = 0; i + dim <= numbers.size(); i += dim) out.push_back({numbers[i], numbers[i + 1], z ? numbers[i + 2] : 0});
    return out;
}

}  // namespace keelson::ogrinfo

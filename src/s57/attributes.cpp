// Attribute values by acronym, decoded by the lexical level the cell
// declares in DSSI and returned as UTF-8.
#include <string_view>
#include <utility>
#include <vector>

#include "s57/chart.h"

namespace keelson {

namespace {

constexpr int32_t kLevelUcs2 = 2;
constexpr uint32_t kReplacementCharacter = 0xFFFD;

void AppendUtf8(std::string& out, uint32_t unit) {
    if (unit < 0x80) {
        out += static_cast<char>(unit);
    } else if (unit < 0x800) {
        out += static_cast<char>(0xC0 | (unit >> 6));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (unit >> 12));
        out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

// ISO 8859-1 (lexical levels 0 and 1) to UTF-8, up to the first NUL.
std::string Latin1ToUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) break;
        AppendUtf8(out, byte);
    }
    return out;
}

// UCS-2 little-endian (lexical level 2) to UTF-8. The stored value ends with
// the unit terminator, so only the first (n - 1) / 2 units are text; a NUL
// unit ends it early. A lone UCS-2 unit in the surrogate range has no UTF-8
// form and becomes U+FFFD.
std::string Ucs2ToUtf8(const std::string& bytes) {
    std::string out;
    const size_t units = (bytes.size() - 1) / 2;
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        const uint32_t unit = static_cast<unsigned char>(bytes[2 * i]) |
                              (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
        if (unit == 0) break;
        AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacementCharacter : unit);
    }
    return out;
}

// A code the catalogue does not list has no acronym and matches nothing,
// not even an empty request.
bool Matches(const Chart& chart, int32_t code, std::string_view acronym) {
    return !acronym.empty() && chart.AttributeAcronym(code) == acronym;
}

}  // namespace

std::string AttributeValue(const Chart& chart, const Feature& feature, const char* acronym) {
    if (acronym == nullptr) return {};
    const std::string_view wanted(acronym);
    for (const AttributeEntry& entry : feature.attributes) {
        if (Matches(chart, entry.code, wanted)) return Latin1ToUtf8(entry.value);
    }
    return {};
}

std::string NationalAttributeValue(const Chart& chart, const Feature& feature, const char* acronym) {
    if (acronym == nullptr) return {};
    const std::string_view wanted(acronym);
    for (const AttributeEntry& entry : feature.nationalAttributes) {
        if (entry.value.empty() || !Matches(chart, entry.code, wanted)) continue;
        return chart.dsid.nall == kLevelUcs2 ? Ucs2ToUtf8(entry.value) : Latin1ToUtf8(entry.value);
    }
    return {};
}

std::vector<std::pair<std::string, std::string>> FeatureAttributeTexts(const Chart& chart, const Feature& feature) {
    std::vector<std::pair<std::string, std::string>> texts;
    const auto add = [&](const AttributeEntry& entry, bool national) {
        if (national && entry.value.empty()) return;
        std::string acronym = chart.AttributeAcronym(entry.code);
        if (acronym.empty()) acronym = std::to_string(entry.code);
        for (const auto& kept : texts) {
            if (kept.first == acronym) return;
        }
        texts.emplace_back(std::move(acronym), national && chart.dsid.nall == kLevelUcs2 ? Ucs2ToUtf8(entry.value)
                                                                                          : Latin1ToUtf8(entry.value));
    };
    for (const AttributeEntry& entry : feature.attributes) add(entry, false);
    for (const AttributeEntry& entry : feature.nationalAttributes) add(entry, true);
    return texts;
}

}  // namespace keelson

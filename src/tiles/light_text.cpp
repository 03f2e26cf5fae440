// The abbreviations of the light characteristic, as tables: LITCHR codes
// and COLOUR codes of S-57 with the letters charts print for them.
#include "tiles/light_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "numbers/number_text.h"

namespace keelson::tiles {
namespace {

struct Abbreviation {
    int32_t code;
    const char* text;
};

// LITCHR.
constexpr Abbreviation kCharacters[] = {
    {1, "F"},       {2, "Fl"},        {3, "LFl"},    {4, "Q"},      {5, "VQ"},      {6, "UQ"},
    {7, "Iso"},     {8, "Oc"},        {9, "IQ"},     {10, "IVQ"},   {11, "IUQ"},    {12, "Mo"},
    {13, "FFl"},    {14, "Fl+LFl"},   {15, "Oc+Fl"}, {16, "FLFl"},  {17, "Al.Oc"},  {18, "Al.LFl"},
    {19, "Al.Fl"},  {20, "Al.Fl"},    {25, "Q+LFl"}, {26, "VQ+LFl"}, {27, "UQ+LFl"}, {28, "Al"},
    {29, "Al.FFl"},
};

// COLOUR, in the order sectors' colours are listed.
constexpr Abbreviation kColours[] = {
    {1, "W"},  {3, "R"}, {4, "G"},  {6, "Y"},  {5, "Bu"},  {10, "Vi"}, {11, "Or"},
    {9, "Am"}, {2, "B"}, {7, "Gy"}, {8, "Br"}, {12, "Mg"}, {13, "Pk"},
};

template <size_t N>
const Abbreviation* Find(const Abbreviation (&table)[N], int32_t code) {
    for (const Abbreviation& row : table) {
        if (row.code == code) return &row;
    }
    return nullptr;
}

// The codes of a list as the cell encodes it ("1,3"), unknown ones left out.
std::vector<const Abbreviation*> ColourList(const std::string& list) {
    std::vector<const Abbreviation*> colours;
    size_t begin = 0;
    while (begin <= list.size()) {
        const size_t end = std::min(list.find(',', begin), list.size());
        const NumberReading<int32_t> code = StrictNumber<int32_t>(std::string_view(list).substr(begin, end - begin));
        if (code.IsNumber()) {
            const Abbreviation* colour = Find(kColours, code.value);
            if (colour != nullptr && std::find(colours.begin(), colours.end(), colour) == colours.end()) {
                colours.push_back(colour);
            }
        }
        begin = end + 1;
    }
    return colours;
}

std::optional<double> Number(const std::string& text) {
    const NumberReading<double> number = StrictNumber<double>(text);
    if (!number.IsNumber()) return std::nullopt;
    return number.value;
}

// A number as charts print it: no trailing zeros ("6", "2.5").
std::string Printed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// The group, trimmed; none for a single flash: "()" or "(1)".
std::string Group(const std::string& siggrp) {
    const size_t first = siggrp.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const std::string group = siggrp.substr(first, siggrp.find_last_not_of(" \t") - first + 1);
    if (group == "()" || group == "(1)") return {};
    return group;
}

// Appends a part, with the dot that separates it from a letter before it.
void Append(std::string& text, const std::string& part, bool dotted) {
    if (part.empty()) return;
    if (dotted && !text.empty() && text.back() != ')') text += '.';
    text += part;
}

}  // namespace

std::string LightCharacteristic(const std::vector<LightAttributes>& sectors) {
    if (sectors.empty()) return {};
    const LightAttributes& light = sectors.front();
    const std::optional<double> litchr = Number(light.litchr);
    const Abbreviation* character = litchr ? Find(kCharacters, static_cast<int32_t>(*litchr)) : nullptr;
    if (character == nullptr) return {};
    // The group follows the first element of a compound character: "Q(6)+LFl".
    std::string text = character->text;
    const size_t plus = text.find('+');
    text.insert(plus == std::string::npos ? text.size() : plus, Group(light.siggrp));

    std::vector<const Abbreviation*> colours;
    for (const LightAttributes& sector : sectors) {
        for (const Abbreviation* colour : ColourList(sector.colour)) {
            if (std::find(colours.begin(), colours.end(), colour) == colours.end()) colours.push_back(colour);
        }
    }
    if (sectors.size() > 1) {
        const auto rank = [](const Abbreviation* colour) { return colour - kColours; };
        std::sort(colours.begin(), colours.end(), [&](auto a, auto b) { return rank(a) < rank(b); });
    }
    std::string letters;
    for (const Abbreviation* colour : colours) letters += colour->text;
    Append(text, letters, true);

    // Elevation and range follow a unit directly ("6s12m5M"), else a dot.
    bool unitLast = false;
    if (const std::optional<double> period = Number(light.sigper)) {
        Append(text, Printed(*period) + "s", true);
        unitLast = true;
    }
    if (const std::optional<double> height = Number(light.height)) {
        Append(text, Printed(std::round(*height)) + "m", !unitLast);  // charts give whole metres
        unitLast = true;
    }
    std::optional<double> least, greatest;
    for (const LightAttributes& sector : sectors) {
        if (const std::optional<double> range = Number(sector.valnmr)) {
            least = least ? std::min(*least, *range) : *range;
            greatest = greatest ? std::max(*greatest, *range) : *range;
        }
    }
    if (greatest) {
        const std::string range = *greatest == *least ? Printed(*greatest) : Printed(*greatest) + "-" + Printed(*least);
        Append(text, range + "M", !unitLast);
    }
    return text;
}

}  // namespace keelson::tiles

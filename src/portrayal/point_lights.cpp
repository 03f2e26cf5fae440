// Lights: the icon category of a light by its kind (strip, flood or spot),
// colours, sectors and nominal range, the values shown beside it, and the
// categories of light floats and light vessels.
#include <string>

#include "numbers/number_text.h"
#include "portrayal/area_rules.h"
#include "portrayal/conventions.h"
#include "portrayal/point_blocks.h"
#include "portrayal/point_rules.h"

namespace keelson {
namespace point_blocks {
namespace {

using rules::_;
using rules::ColumnTable;

// S-57 COLOUR and CATLIT codes.
constexpr rules::CodeSet kWhite = {1};
constexpr rules::CodeSet kRed = {3};
constexpr rules::CodeSet kGreen = {4};
constexpr rules::CodeSet kYellowish = {1, 6, 9};         // white, yellow, amber
constexpr rules::CodeSet kSectorYellowish = {1, 6, 11};  // white, yellow, orange
constexpr rules::CodeSet kMagenta = {12};
constexpr rules::CodeSet kStrip = {9};
constexpr rules::CodeSet kFloodOrSpot = {8, 11};

constexpr char kMagentaCode = 12;

// A decoded value list (codes, then a zero code).
class ValueList {
public:
    explicit ValueList(std::string decoded) : list_(std::move(decoded)) {}
    size_t Count() const { return rules::ListCodes(list_).size(); }
    bool Meets(const rules::CodeSet& set) const { return rules::Meets(list_, set); }

private:
    std::string list_;
};

// The light's COLOUR decoded; a light without COLOUR is magenta.
ValueList ColourList(const RuleContext& context, const Feature& light) {
    const std::string colour = context.AttributeValue(light, "COLOUR");
    if (colour.empty()) return ValueList(std::string{kMagentaCode, '\0'});
    return ValueList(DecodeValueList(colour));
}

// Strip lights and flood or spot lights have icons of their own.
std::optional<int32_t> LightKindCategory(const RuleContext& context, const Feature& light) {
    const std::string catlit = context.AttributeValue(light, "CATLIT");
    if (catlit.empty()) return std::nullopt;
    const ValueList categories(DecodeValueList(catlit));
    if (categories.Meets(kStrip)) return 5;
    if (categories.Meets(kFloodOrSpot)) return 6;
    return std::nullopt;
}

struct Sectors {
    std::string sectr1, sectr2;
    bool Sectored() const { return !sectr1.empty() && !sectr2.empty(); }
    // SECTR1, then SECTR2, in degrees; a limit with no leading number, or one
    // out of range, ends the rule with std::stod's error.
    LightValues Limits() const {
        return {StrictNumber<double>(sectr1).ValueOrThrow(), StrictNumber<double>(sectr2).ValueOrThrow()};
    }
};

Sectors ReadSectors(const RuleContext& context, const Feature& light) {
    return {context.AttributeValue(light, "SECTR1"), context.AttributeValue(light, "SECTR2")};
}

// The colour conditions of the light tables, tried in the tables' order.
enum class Colours {
    kThreeOrMore,
    kTwoWhiteRed,
    kTwoWhiteGreen,
    kTwoAnyOther,
    kOneRed,
    kOneGreen,
    kOneYellowish,
    kOneSectorYellowish,
    kOneMagenta,
    kOneAnyOther,  // count 0 or 1
};

bool Holds(Colours condition, const ValueList& colours) {
    const size_t count = colours.Count();
    switch (condition) {
        case Colours::kThreeOrMore:
            return count >= 3;
        case Colours::kTwoWhiteRed:
            return count == 2 && colours.Meets(kWhite) && colours.Meets(kRed);
        case Colours::kTwoWhiteGreen:
            return count == 2 && colours.Meets(kWhite) && colours.Meets(kGreen);
        case Colours::kTwoAnyOther:
            return count == 2;
        case Colours::kOneRed:
            return count <= 1 && colours.Meets(kRed);
        case Colours::kOneGreen:
            return count <= 1 && colours.Meets(kGreen);
        case Colours::kOneYellowish:
            return count <= 1 && colours.Meets(kYellowish);
        case Colours::kOneSectorYellowish:
            return count <= 1 && colours.Meets(kSectorYellowish);
        case Colours::kOneMagenta:
            return count <= 1 && colours.Meets(kMagenta);
        case Colours::kOneAnyOther:
            return count <= 1;
    }
    return false;
}

struct ColourRow {
    Colours colours;
    int32_t minor;  // nominal range below 10
    int32_t major;  // nominal range 10 or more
};

// Light without sectors.
constexpr ColourRow kUnsectoredLight[] = {
    {Colours::kThreeOrMore,   1, 104},
    {Colours::kTwoWhiteRed,   2, 101},
    {Colours::kTwoWhiteGreen, 3, 102},
    {Colours::kTwoAnyOther,   1, 104},
    {Colours::kOneRed,        2, 101},
    {Colours::kOneGreen,      3, 102},
    {Colours::kOneYellowish,  4, 103},
    {Colours::kOneAnyOther,   1, 104},
};

struct ValueRow {
    Colours colours;
    int32_t value;
};

// Sectored light: the category.
constexpr ValueRow kSectoredLight[] = {
    {Colours::kThreeOrMore,        204},
    {Colours::kTwoWhiteRed,        201},
    {Colours::kTwoWhiteGreen,      202},
    {Colours::kTwoAnyOther,        204},
    {Colours::kOneRed,             201},
    {Colours::kOneGreen,           202},
    {Colours::kOneSectorYellowish, 203},
    {Colours::kOneAnyOther,        204},
};

// Major light without sectors: the offset added to the range base for VAL1.
constexpr ValueRow kMajorLightOffset[] = {
    {Colours::kThreeOrMore,   5},
    {Colours::kTwoWhiteRed,   1},
    {Colours::kTwoWhiteGreen, 0},
    {Colours::kTwoAnyOther,   5},
    {Colours::kOneRed,        1},
    {Colours::kOneGreen,      0},
    {Colours::kOneYellowish,  2},
    {Colours::kOneMagenta,    3},
    {Colours::kOneAnyOther,   5},
};

// Every table ends with a count-0-or-1 row and a count-2 row before it, so a
// row always holds.
template <typename Row, size_t N>
const Row& FirstColourRow(const Row (&rows)[N], const ValueList& colours) {
    for (const Row& row : rows) {
        if (Holds(row.colours, colours)) return row;
    }
    return rows[N - 1];
}

constexpr double kMajorRange = 10.0;

// Light floats and light vessels.
// clang-format off
constexpr auto kLITFLT = ColumnTable("LITFLT", {"COLOUR"}, {
    {{"3,1"}, 2},
    {{"4"},   3},
    {{_},     1},  // otherwise
});

constexpr auto kLITVES = ColumnTable("LITVES", {"COLOUR"}, {
    {{"3"}, 2},
    {{"4"}, 3},
    {{_},   1},  // otherwise
});
// clang-format on

}  // namespace

Category LIGHTS(RuleContext& context, const PointFeature& point) {
    if (const auto kind = LightKindCategory(context, point)) return kind;
    const ValueList colours = ColourList(context, point);
    const Sectors sectors = ReadSectors(context, point);
    if (sectors.Sectored()) {
        sectors.Limits();  // only checked here; the values are LightIconValues'
        return FirstColourRow(kSectoredLight, colours).value;
    }
    const bool major = LenientNumber<double>(context.AttributeValue(point, "VALNMR")) >= kMajorRange;
    const ColourRow& row = FirstColourRow(kUnsectoredLight, colours);
    return major ? row.major : row.minor;
}

Category LITFLT(RuleContext& context, const PointFeature& point) {
    return TableCategory(kLITFLT, context, point);
}

Category LITVES(RuleContext& context, const PointFeature& point) {
    return TableCategory(kLITVES, context, point);
}

}  // namespace point_blocks

LightValues LightIconValues(const RuleContext& context, const Feature& light) {
    using namespace point_blocks;
    if (LightKindCategory(context, light)) return {};
    const ValueList colours = ColourList(context, light);
    const Sectors sectors = ReadSectors(context, light);
    if (sectors.Sectored()) return sectors.Limits();

    const double range = LenientNumber<double>(context.AttributeValue(light, "VALNMR"));
    if (range < kMajorRange) return {};
    const double base = range < 15.0 ? 10.0 : range < 30.0 ? 15.0 : 20.0;
    return {base + FirstColourRow(kMajorLightOffset, colours).value, std::nullopt};
}

}  // namespace keelson

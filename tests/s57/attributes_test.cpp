// AttributeValue / NationalAttributeValue on hand-built charts.
#include <gtest/gtest.h>

#include "s57/chart.h"

namespace keelson {
namespace {

constexpr int32_t kObjnam = 116, kNobjnm = 301, kColour = 75, kUnlisted = 999;

class AttributeAccess : public ::testing::Test {
protected:
    void SetUp() override {
        chart.attributeAcronyms = {{kColour, "COLOUR"}, {kObjnam, "OBJNAM"}, {kNobjnm, "NOBJNM"}, {300, "NINFOM"}};
    }
    Chart chart;
    PointFeature feature;
};

TEST_F(AttributeAccess, AttfFirstMatchDecodedAsLatin1) {
    struct Case {
        const char* name;
        std::vector<AttributeEntry> attributes;
        const char* acronym;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"first of two", {{kObjnam, "Alpha"}, {kObjnam, "Beta"}}, "OBJNAM", "Alpha"},
        {"empty first value wins", {{kObjnam, ""}, {kObjnam, "Beta"}}, "OBJNAM", ""},
        {"other codes skipped", {{kColour, "3,1"}, {kObjnam, "X"}}, "OBJNAM", "X"},
        {"absent", {{kColour, "3,1"}}, "OBJNAM", ""},
        {"acronym not in catalogue", {{kColour, "3,1"}}, "BOYSHP", ""},
        {"code not in catalogue", {{kUnlisted, "v"}}, "", ""},
        {"prefix is no match", {{kObjnam, "X"}}, "OBJNA", ""},
        {"Latin-1 e acute", {{kObjnam, "Caf\xE9"}}, "OBJNAM", "Caf\xC3\xA9"},
        {"Latin-1 capital I circumflex", {{kObjnam, "\xCEle"}}, "OBJNAM", "\xC3\x8Ele"},
        {"ASCII enumeration untouched", {{kColour, "1,11"}}, "COLOUR", "1,11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        feature.attributes = c.attributes;
        EXPECT_EQ(AttributeValue(chart, feature, c.acronym), c.expected);
    }
    EXPECT_EQ(AttributeValue(chart, feature, nullptr), "");
}

TEST_F(AttributeAccess, NatfUcs2AtLevel2) {
    chart.dsid.nall = 2;
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::vector<AttributeEntry> national;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"unit terminator and field NUL dropped", {{kNobjnm, "A\0B\0\x1F\0"s}}, "AB"},
        {"odd length", {{kNobjnm, "A\0B\0\x1F"s}}, "AB"},
        {"one byte gives nothing", {{kNobjnm, "A"s}}, ""},
        {"two-byte UTF-8", {{kNobjnm, "\xE9\0\x1F\0"s}}, "\xC3\xA9"},
        {"three-byte UTF-8", {{kNobjnm, "\xAC\x20\x1F\0"s}}, "\xE2\x82\xAC"},  // U+20AC
        {"NUL unit ends the text", {{kNobjnm, "A\0\0\0B\0\x1F\0"s}}, "A"},
        {"lone surrogate replaced", {{kNobjnm, "A\0\x00\xD8\x1F\0"s}}, "A\xEF\xBF\xBD"},
        {"low surrogate replaced", {{kNobjnm, "\xFF\xDF\x1F\0"s}}, "\xEF\xBF\xBD"},
        {"single-byte text read as units", {{kNobjnm, "ABC"s}}, "\xE4\x89\x81"},  // U+4241
        {"empty value skipped", {{kNobjnm, ""s}, {kNobjnm, "Z\0\x1F\0"s}}, "Z"},
        {"first non-empty match", {{kNobjnm, "Y\0\x1F\0"s}, {kNobjnm, "Z\0\x1F\0"s}}, "Y"},
        {"other code skipped", {{300, "Q\0\x1F\0"s}, {kNobjnm, "Z\0\x1F\0"s}}, "Z"},
        {"absent", {{300, "Q\0\x1F\0"s}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        feature.nationalAttributes = c.national;
        EXPECT_EQ(NationalAttributeValue(chart, feature, "NOBJNM"), c.expected);
    }
}

TEST_F(AttributeAccess, NatfLatin1AtLevels0And1) {
    using namespace std::string_literals;
    for (int32_t level : {0, 1}) {
        SCOPED_TRACE(level);
        chart.dsid.nall = level;
        feature.nationalAttributes = {{kNobjnm, "\xCEle d'Orl\xE9""ans"s}};
        EXPECT_EQ(NationalAttributeValue(chart, feature, "NOBJNM"), "\xC3\x8Ele d'Orl\xC3\xA9""ans");
        feature.nationalAttributes = {{kNobjnm, "ABC"s}};
        EXPECT_EQ(NationalAttributeValue(chart, feature, "NOBJNM"), "ABC");
        feature.nationalAttributes = {{kNobjnm, "AB\0C"s}};
        EXPECT_EQ(NationalAttributeValue(chart, feature, "NOBJNM"), "AB");
    }
}

TEST_F(AttributeAccess, LookupDoesNotGrowCatalogue) {
    feature.attributes = {{kUnlisted, "v"}};
    feature.nationalAttributes = {{kUnlisted, "v"}};
    const size_t before = chart.attributeAcronyms.size();
    EXPECT_EQ(AttributeValue(chart, feature, ""), "");
    EXPECT_EQ(NationalAttributeValue(chart, feature, ""), "");
    EXPECT_EQ(chart.attributeAcronyms.size(), before);
    EXPECT_EQ(chart.AttributeAcronym(kUnlisted), "");
    EXPECT_EQ(chart.AttributeAcronym(kObjnam), "OBJNAM");
}

}  // namespace
}  // namespace keelson

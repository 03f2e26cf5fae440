// The light attributes a PostGIS tile reads out of a FEATURE_ATTRIBUTES text:
// a text that is not one JSON object gives none, never a part of one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tiles/object_strings.h"

namespace keelson::tiles {
namespace {

TEST(ObjectStrings, ReadsStringMembersAndRefusesDamagedTexts) {
    using Found = std::vector<std::optional<std::string>>;
    const Found none = {std::nullopt, std::nullopt};
    struct Case {
        const char* json;
        Found found;  // COLOUR, SIGPER
    };
    const std::vector<Case> cases = {
        {R"({"COLOUR":"1,3","SIGPER":"5"})", {"1,3", "5"}},
        {R"( { "SIGPER" : "2.5" , "LITCHR":"2" } )", {std::nullopt, "2.5"}},  // jsonb's spacing, one missing
        {R"({"COLOUR":"a\"b\\c\/\n\u00e9\ud83d\ude00"})", {"a\"b\\c/\n\xc3\xa9\xf0\x9f\x98\x80", std::nullopt}},
        {R"({"COLOUR":"1","COLOUR":"4"})", {"4", std::nullopt}},  // the last wins, as in jsonb
        {R"({"COLOUR":3,"SIGPER":null,"X":[1,{"a":[]}],"Y":true,"Z":-1.5e3})", none},  // not strings
        {R"({})", none},
        // damaged: every member refused, also those before the damage
        {R"({"COLOUR": "1)", none},
        {R"({"COLOUR":"1","SIGPER":"5")", none},
        {R"({"COLOUR":"1","SIGPER":"5"}x)", none},
        {R"({"COLOUR":"1",})", none},
        {R"({"COLOUR":"1"} {"SIGPER":"5"})", none},
        {R"({"COLOUR":"\x"})", none},
        {R"({"COLOUR":"\ud83d"})", none},
        {R"({"COLOUR":01})", none},
        {"{\"COLOUR\":\"a\tb\"}", none},  // a raw control character
        {R"(["COLOUR","1"])", none},
        {"", none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ObjectStrings(c.json, {"COLOUR", "SIGPER"}), c.found) << c.json;
    }
}

}  // namespace
}  // namespace keelson::tiles

// The light characteristic from the attributes of one light, or of the
// sectors of one light at one position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tiles/light_text.h"

namespace keelson::tiles {
namespace {

TEST(LightCharacteristic, AbbreviatesAsChartsDo) {
    struct Case {
        std::vector<LightAttributes> sectors;  // litchr, siggrp, colour, sigper, height, valnmr
        const char* text;
    };
    const std::vector<Case> cases = {
        {{{"2", "(2)", "4", "6", "12", "5"}}, "Fl(2)G.6s12m5M"},
        {{{"7", "()", "1,3,4", "4", "", ""}}, "Iso.WRG.4s"},
        {{{"4", "", "3", "", "", ""}}, "Q.R"},
        {{{"28", "", "1,3", "", "", ""}}, "Al.WR"},
        {{{"28", "", "3,1", "", "", ""}}, "Al.RW"},  // one light: the cell's order
        {{{"1", "", "4", "", "", ""}}, "F.G"},
        {{{"8", "(2+1)", "1", "10", "", ""}}, "Oc(2+1)W.10s"},
        {{{"3", "", "", "", "", ""}}, "LFl"},
        {{{"12", "(A)", "", "", "", ""}}, "Mo(A)"},
        {{{"2", "(1)", "1", "2.5", "", "7.0"}}, "Fl.W.2.5s7M"},
        {{{"2", "(3)", "", "10", "", ""}}, "Fl(3)10s"},
        {{{"1", "", "3", "", "9", "3"}}, "F.R.9m3M"},
        {{{"2", "", "4", "4", "13.6", ""}}, "Fl.G.4s14m"},  // elevation in whole metres
        {{{"4", "", "6", "", "", "4"}}, "Q.Y.4M"},
        {{{"25", "(6)", "1", "15", "", ""}}, "Q(6)+LFl.W.15s"},
        {{{"19", "", "1,4", "5", "", ""}}, "Al.Fl.WG.5s"},
        {{{"2", "", "5,10,11,9", "", "", ""}}, "Fl.BuViOrAm"},
        // the sectors of one light: colours in chart order, ranges greatest and least
        {{{"2", "(1)", "1", "5", "", "16"}, {"2", "(1)", "3", "5", "", "11"}, {"2", "(1)", "1", "5", "", "16"}},
         "Fl.WR.5s16-11M"},
        {{{"4", "", "4", "", "", ""}, {"4", "", "3", "", "", ""}, {"4", "", "1", "", "", ""}}, "Q.WRG"},
        // no character known: no text
        {{{"", "(2)", "4", "6", "", ""}}, ""},
        {{{"99", "", "4", "", "", ""}}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        std::string given;
        for (const LightAttributes& s : c.sectors) given += "[" + s.litchr + " " + s.siggrp + " " + s.colour + "]";
        EXPECT_EQ(LightCharacteristic(c.sectors), c.text) << given;
    }
}

}  // namespace
}  // namespace keelson::tiles

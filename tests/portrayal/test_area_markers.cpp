// MarkerName1 and MarkerName2 of AREA_COMMON_M_ rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portrayal/area_rules.h"
#include "support/fake_rule_context.h"

namespace keelson {
namespace {

using keelson::testing::AttributeTexts;
using keelson::testing::FakeRuleContext;

// One expected pair of marker names for a class and its attribute texts; an empty string means the
// rule gives no name.
struct Case {
    std::string acronym;
    AttributeTexts texts;
    std::string name1;
    std::string name2;
};

// Builds a label such as ACHARE CATACH="8" RESTRN="1" for failure messages.
std::string Describe(const Case& c) {
    std::string text = c.acronym;
    for (const auto& [acronym, value] : c.texts) text += " " + acronym + "=\"" + value + "\"";
    return text;
}

// Each case gets a fresh FakeRuleContext, so texts from one case cannot leak into another.
// MakeFeature stores the texts in that context, and the rule functions read them back through it.
void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c));
        FakeRuleContext context;
        const AreaFeature area = context.MakeFeature(c.texts);
        // Both names come from the same feature and are checked separately, so a case may expect a
        // name from one function and none from the other.
        EXPECT_EQ(AreaMarkerName1(context, area, c.acronym), c.name1);
        EXPECT_EQ(AreaMarkerName2(context, area, c.acronym), c.name2);
    }
}

TEST(AreaMarkerNamesTest, Anchorages) {
    // CATACH "8" alone takes the path that ignores CATREA. The list "8,2" is not the whole text
    // "8", so it is handled like "2". With no attributes at all, MarkerName1 still gives ACHARE51
    // while MarkerName2 gives nothing.
    Check({
        {"ACHARE", {{"CATACH", "8"}, {"RESTRN", "1"}}, "ACHARE02", "ACHRES51"},
        // CATACH "8" takes RestrictionSymbol, which ignores CATREA.
        {"ACHARE", {{"CATACH", "8"}, {"RESTRN", "1"}, {"CATREA", "1"}}, "ACHARE02", "ACHRES51"},
        {"ACHARE", {{"CATACH", "2"}, {"RESTRN", "1"}, {"CATREA", "1"}}, "ACHARE51", "ACHRES61"},
        {"ACHARE", {{"CATACH", "8,2"}, {"RESTRN", "1"}, {"CATREA", "1"}}, "ACHARE51", "ACHRES61"},
        {"ACHARE", {}, "ACHARE51", ""},
    });
}

TEST(AreaMarkerNamesTest, RestrictedAreas) {
    // RESARE never gives a MarkerName1 here. "27,28" matches neither single-code row, and with no
    // RESTRN nothing else holds. Once RESTRN 14 is added, it falls to the same ENTRES51 that
    // classes without categories use, whereas CATREA 9 and 4 choose their own names.
    Check({
        {"RESARE", {{"CATREA", "27"}, {"RESTRN", "7"}}, "", "ESSARE01"},
        {"RESARE", {{"CATREA", "28"}}, "", "PSSARE01"},
        {"RESARE", {{"CATREA", "27,28"}}, "", ""},
        {"RESARE", {{"CATREA", "27,28"}, {"RESTRN", "14"}}, "", "ENTRES51"},  // 27 and 28 are in no category set
        {"RESARE", {{"CATREA", "9"}, {"RESTRN", "14"}}, "", "ENTRES61"},
        {"RESARE", {{"CATREA", "4"}, {"RESTRN", "14"}}, "", "ENTRES71"},
        {"RESARE", {{"CATREA", "4"}}, "", ""},
    });
}

TEST(AreaMarkerNamesTest, OrientedSymbols) {
    // Most oriented names need ORIENT. Without it a class falls back to its default: DWRTPT gives
    // TWRTPT52, RECTRC RECDEF51, RCTLPT RTLDEF51 and TS_FEB CURDEF01. FAIRWY with an unmatched
    // TRAFIC gives none. TRAFIC "1,4" matches no single-code row, so TWRTPT takes its default,
    // TWRDEF51.
    Check({
        {"FAIRWY", {{"RESTRN", "7"}}, "", "ENTRES51"},
        {"FAIRWY", {{"ORIENT", "90"}, {"TRAFIC", "2"}}, "FAIRWY51", ""},
        {"FAIRWY", {{"ORIENT", "90"}, {"TRAFIC", "4"}}, "FAIRWY52", ""},
        {"FAIRWY", {{"ORIENT", "90"}, {"TRAFIC", "5"}}, "", ""},
        {"DWRTPT", {{"ORIENT", "10"}, {"TRAFIC", "4"}}, "DWRUTE51", ""},
        {"DWRTPT", {{"ORIENT", "10"}, {"TRAFIC", "1"}}, "TSSLPT51", ""},
        {"DWRTPT", {{"ORIENT", "10"}}, "TWRTPT52", ""},
        {"DWRTPT", {{"TRAFIC", "4"}}, "TWRTPT52", ""},
        {"TWRTPT", {{"ORIENT", "10"}, {"TRAFIC", "3"}}, "TWRTPT53", ""},
        {"TWRTPT", {{"ORIENT", "10"}, {"TRAFIC", "4"}}, "TWRTPT52", ""},
        {"TWRTPT", {{"ORIENT", "10"}, {"TRAFIC", "1,4"}}, "TWRDEF51", ""},
        {"TWRTPT", {{"TRAFIC", "3"}}, "TWRDEF51", ""},
        {"RECTRC", {{"TRAFIC", "1"}}, "RECDEF51", ""},
        {"RECTRC", {{"ORIENT", "5"}, {"CATTRK", "1"}, {"TRAFIC", "2"}}, "RECTRC58", ""},
        {"RECTRC", {{"ORIENT", "5"}, {"CATTRK", "1"}, {"TRAFIC", "4"}}, "RECTRC56", ""},
        {"RECTRC", {{"ORIENT", "5"}, {"CATTRK", "2"}, {"TRAFIC", "3"}}, "RECTRC57", ""},
        {"RECTRC", {{"ORIENT", "5"}, {"CATTRK", "2"}, {"TRAFIC", "4"}}, "RECTRC55", ""},
        {"RECTRC", {{"ORIENT", "5"}, {"TRAFIC", "1"}}, "RECTRC57", ""},
        {"RECTRC", {{"ORIENT", "5"}, {"CATTRK", "1"}}, "RECDEF51", ""},
        {"RCTLPT", {{"ORIENT", "0"}}, "RCTLPT52", ""},
        {"RCTLPT", {}, "RTLDEF51", ""},
        {"TS_FEB", {{"ORIENT", "5"}, {"CAT_TS", "2"}}, "EBBSTR01", ""},
        {"TS_FEB", {{"ORIENT", "5"}, {"CAT_TS", "1"}}, "FLDSTR01", ""},
        {"TS_FEB", {{"ORIENT", "5"}, {"CAT_TS", "3"}}, "CURENT01", ""},
        {"TS_FEB", {{"ORIENT", "5"}}, "CURDEF01", ""},
        {"TS_FEB", {{"CAT_TS", "1"}}, "CURDEF01", ""},
    });
}

TEST(AreaMarkerNamesTest, Obstructions) {
    // The outcome depends on the combination, not on one attribute. WATLEV 7 with QUAPOS 4 gives
    // FLTHAZ02, but adding CATOBS 6 gives QUAPOS01, and dropping QUAPOS from that gives nothing.
    // The list "7,10" matches neither single category, so QUAPOS 8 decides.
    Check({
        {"OBSTRN", {{"CATOBS", "7"}}, "FOULGND1", ""},
        {"OBSTRN", {{"CATOBS", "10"}}, "FLTHAZ02", ""},
        {"OBSTRN", {{"CATOBS", "6"}, {"WATLEV", "7"}, {"QUAPOS", "4"}}, "QUAPOS01", ""},
        {"OBSTRN", {{"CATOBS", "6"}, {"WATLEV", "7"}}, "", ""},
        {"OBSTRN", {{"CATOBS", "8"}}, "FLTHAZ02", ""},
        {"OBSTRN", {{"CATOBS", "9"}}, "ACHARE02", ""},
        {"OBSTRN", {{"WATLEV", "7"}, {"QUAPOS", "4"}}, "FLTHAZ02", ""},
        {"OBSTRN", {{"QUAPOS", "5"}}, "QUAPOS02", ""},
        {"OBSTRN", {{"CATOBS", "7,10"}, {"QUAPOS", "8"}}, "QUAPOS03", ""},
        {"OBSTRN", {}, "", ""},
    });
}

TEST(AreaMarkerNamesTest, OtherBlocks) {
    // Lists again fail the single-code tests: BRIDGE "2,3" gives nothing, while HRBFAC "1,4" gives
    // CHINFO07. For DMPGRD, CATDPG 5 takes away the default INFARE51 from MarkerName1, and RESTRN
    // 11 then brings the same name back through MarkerName2. For PRDARE, CONVIS "1" picks between
    // two names for the same CATPRA.
    Check({
        {"BRIDGE", {{"CATBRG", "3"}}, "BRIDGE01", ""},
        {"BRIDGE", {{"CATBRG", "8"}}, "BRIDGE01", ""},
        {"BRIDGE", {{"CATBRG", "1"}}, "", ""},
        {"BRIDGE", {{"CATBRG", "2,3"}}, "", ""},
        {"BRIDGE", {}, "", ""},
        {"CONVYR", {{"CONRAD", "3"}}, "RACNSP01", ""},
        {"CONVYR", {{"CONRAD", "2"}}, "", ""},
        {"DMPGRD", {{"CATDPG", "5"}}, "", ""},
        {"DMPGRD", {{"CATDPG", "5"}, {"RESTRN", "11"}}, "", "INFARE51"},
        {"DMPGRD", {}, "INFARE51", ""},
        {"FERYRT", {{"CATFRY", "2"}}, "FRYARE52", ""},
        {"FERYRT", {}, "FRYARE51", ""},
        {"FSHFAC", {{"CATFIF", "1"}}, "FSHFAC03", ""},
        {"FSHFAC", {{"CATFIF", "2"}}, "FSHFAC02", ""},
        {"GATCON", {{"CATGAT", "4"}}, "GATCON03", ""},
        {"GATCON", {}, "GATCON04", ""},
        {"HRBFAC", {{"CATHAF", "1"}}, "ROLROL01", ""},
        {"HRBFAC", {{"CATHAF", "4"}}, "HRBFAC09", ""},
        {"HRBFAC", {{"CATHAF", "5"}}, "SMCFAC02", ""},
        {"HRBFAC", {{"CATHAF", "1,4"}}, "CHINFO07", ""},
        {"PRDARE", {{"CATPRA", "5"}, {"CONVIS", "1"}}, "RFNERY11", ""},
        {"PRDARE", {{"CATPRA", "8"}, {"CONVIS", "1"}}, "TNKFRM11", ""},
        {"PRDARE", {{"CATPRA", "9"}, {"CONVIS", "1"}}, "WNDFRM61", ""},
        {"PRDARE", {{"CATPRA", "1"}, {"CONVIS", "1"}}, "QUARRY01", ""},
        {"PRDARE", {{"CATPRA", "5"}}, "RFNERY01", ""},
        {"PRDARE", {{"CATPRA", "6"}}, "TMBYRD01", ""},
        {"PRDARE", {{"CATPRA", "8"}, {"CONVIS", "2"}}, "TNKFRM01", ""},
        {"PRDARE", {{"CATPRA", "9"}}, "WNDFRM51", ""},
        {"PRDARE", {{"CATPRA", "2"}}, "", ""},
    });
}

// For each listed class, RESTRN 14 gives ENTRES51 whatever CATREA holds, and CATREA 9 alone gives
// nothing. RESARE differs, turning the same texts into ENTRES61, which is why it is absent from
// this list.
TEST(AreaMarkerNamesTest, RestrictionOnlyBlocks) {
    // Every class whose MarkerName2 is RestrictionSymbol: CATREA plays no part.
    for (const char* acronym : {"DMPGRD", "CBLARE", "FAIRWY", "ICNARE", "PIPARE", "MARCUL", "MIPARE", "OSPARE",
                                "PRCARE", "SPLARE", "SUBTLN", "TESARE", "TSSCRS", "TSSLPT", "TSSRON"}) {
        SCOPED_TRACE(acronym);
        FakeRuleContext context;
        // Two features from one context must keep their texts apart; FakeRuleContextTest checks
        // that each gets its own rcid.
        const AreaFeature withCategory = context.MakeFeature({{"RESTRN", "14"}, {"CATREA", "9"}});
        const AreaFeature without = context.MakeFeature({{"CATREA", "9"}});
        EXPECT_EQ(AreaMarkerName2(context, withCategory, acronym), "ENTRES51");
        EXPECT_EQ(AreaMarkerName2(context, without, acronym), "");
    }
}

TEST(AreaMarkerNamesTest, ClassesWithoutBlocksGetNoNames) {
    // Holds texts that drive names in other blocks, so an empty result shows the class has no
    // marker block rather than lacking inputs.
    const AttributeTexts everything = {{"RESTRN", "7"}, {"CATREA", "9"}, {"ORIENT", "10"}, {"TRAFIC", "1"},
                                       {"QUAPOS", "4"}, {"CATOBS", "7"}, {"CATACH", "8"}};
    Check({
        {"BERTHS", everything, "", ""},
        {"CHKPNT", everything, "", ""},
        {"MAGVAR", everything, "", ""},
        {"TIDEWY", everything, "", ""},
        {"CTNARE", everything, "", ""},
        {"DEPARE", everything, "", ""},
        {"achare", everything, "", ""},
        {"", everything, "", ""},
    });
}

}  // namespace
}  // namespace keelson

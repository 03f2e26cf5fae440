// Isolated-danger, quality-of-position and restriction symbols.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portrayal/area_rules.h"
#include "support/fake_rule_context.h"

namespace keelson {
namespace {

using keelson::testing::AttributeTexts;
using keelson::testing::FakeRuleContext;

constexpr double kNoDepth = 1000000.0;

TEST(IsolatedDangerSymbolTest, OnlyForObjectsWithoutDepthThatAreNotDryOrAwash) {
    struct Case {
        double depth;
        AttributeTexts texts;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {kNoDepth, {}, "ISODGR51"},
        {kNoDepth, {{"WATLEV", "2"}}, ""},
        {kNoDepth, {{"WATLEV", "1"}}, ""},
        {kNoDepth, {{"WATLEV", "02"}}, ""},    // integer value
        {kNoDepth, {{"WATLEV", "1,3"}}, ""},
        {kNoDepth, {{"WATLEV", "7"}}, "ISODGR51"},
        {kNoDepth, {{"WATLEV", "3"}}, "ISODGR51"},
        {kNoDepth, {{"WATLEV", "x"}}, "ISODGR51"},
        {kNoDepth, {{"EXPSOU", "1"}}, ""},
        {kNoDepth, {{"EXPSOU", " 1"}}, ""},
        {kNoDepth, {{"EXPSOU", "2"}, {"WATLEV", "3"}}, "ISODGR51"},
        {20.0, {}, ""},
        {0.0, {}, ""},
        {-15.0, {}, ""},
        {999999.9, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "depth " << c.depth << ", " << c.texts.size() << " attributes");
        FakeRuleContext context;
        const PointFeature rock = context.MakeFeature<PointFeature>(c.texts);
        EXPECT_EQ(IsolatedDangerSymbol(context, rock, c.depth), c.expected);
    }
}

}  // namespace
}  // namespace keelson

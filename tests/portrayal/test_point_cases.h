// Shared by the point rule tests: a case is an object class acronym, the
// feature's attribute texts and the category PointCategory must give.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "portrayal/point_rules.h"
#include "support/fake_rule_context.h"

namespace keelson::testing {

struct CategoryCase {
    std::string acronym;
    AttributeTexts attributes;
    int32_t expected;
};

inline std::string Describe(const std::string& acronym, const AttributeTexts& attributes) {
    std::string text = "'" + acronym + "'";
    for (const auto& [name, value] : attributes) text += " " + name + "='" + value + "'";
    return text;
}

// Runs every case against a bound chart that holds no features (so a topmark
// that reaches the shape fallback finds no floating aid).
inline void ExpectCategories(const std::vector<CategoryCase>& cases) {
    Chart chart;
    for (const CategoryCase& c : cases) {
        SCOPED_TRACE(Describe(c.acronym, c.attributes));
        FakeRuleContext context;
        context.chart = &chart;
        const PointFeature point = context.MakeFeature<PointFeature>(c.attributes);
        EXPECT_EQ(PointCategory(context, point, c.acronym), c.expected);
    }
}

}  // namespace keelson::testing

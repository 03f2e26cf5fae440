// Presentation rules for point features: the symbol category of the point
// icon layer, the values shown beside a light, and the list of floating aids
// that decides how a topmark is drawn.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "portrayal/rule_context.h"

namespace keelson {

// -1 when no class block applies. May throw std::invalid_argument or
// std::out_of_range for a sectored light whose SECTR1/SECTR2 is not a number.
int32_t PointCategory(RuleContext& context, const PointFeature& point, std::string_view acronym);

struct LightValues {
    std::optional<double> val1;
    std::optional<double> val2;
};
LightValues LightIconValues(const RuleContext& context, const Feature& light);

void CollectBuoyFeatures(RuleContext& context);
bool HasBuoyAtPosition(RuleContext& context, const PointFeature& point);

}  // namespace keelson

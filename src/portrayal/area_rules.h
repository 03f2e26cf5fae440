// Presentation rules for areas and lines: which area layers a class takes
// part in, fill and boundary codes, restriction and quality symbols, the
// names of an area's pattern and centred symbol, and line categories.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "portrayal/rule_context.h"

namespace keelson {

bool IsAreaCommonAClass(std::string_view acronym);
bool IsAreaCommonLClass(std::string_view acronym);
bool IsAreaCommonMClass(std::string_view acronym);

int32_t AreaFillType(const RuleContext& context, const Feature& area, std::string_view acronym);
int32_t AreaLineType(const RuleContext& context, const Feature& area, std::string_view acronym);

// A list-valued attribute text ("3,4,12") as at most 1023 eight-bit codes
// followed by a zero code.
std::string DecodeValueList(std::string_view text);

std::string RestrictionSymbol(const RuleContext& context, const Feature& feature);
std::string RestrictedAreaSymbol(const RuleContext& context, const Feature& feature);
std::string QuaposSymbol(const RuleContext& context, const Feature& feature);
std::string IsolatedDangerSymbol(const RuleContext& context, const Feature& feature, double depth);

std::string AreaMarkerName1(const RuleContext& context, const Feature& area, std::string_view acronym);
std::string AreaMarkerName2(const RuleContext& context, const Feature& area, std::string_view acronym);

int32_t LineCategory(const RuleContext& context, const Feature& line, std::string_view acronym);

}  // namespace keelson

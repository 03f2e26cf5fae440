#include <string>

#include "portrayal/area_rules.h"
#include "portrayal/conventions.h"

namespace keelson {

std::string IsolatedDangerSymbol(const RuleContext& context, const Feature& feature, double depth) {
    // Callers pass 1000000 for an object without a depth value.
    if (depth != 1000000.0) return {};
    if (rules::IntegerValue(context.AttributeValue(feature, "EXPSOU")) == 1) return {};
    const std::string watlev = context.AttributeValue(feature, "WATLEV");
    if (!watlev.empty()) {
        const int level = rules::IntegerValue(watlev);
        if (level == 1 || level == 2) return {};
    }
    return "ISODGR51";
}

}  // namespace keelson

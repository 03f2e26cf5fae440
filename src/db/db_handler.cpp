/*
 * Forwards the rule context's attribute look-ups to the free functions, with the bound chart.
 */
#include "db/db_handler.h"

namespace keelson {

// Dereferences chart, so it needs a chart bound by BindChart; after BindRegisteredChart or
// UnbindChart it is null.
std::string DBH_Layers::AttributeValue(const Feature& feature, const char* acronym) const {
    return keelson::AttributeValue(*chart, feature, acronym);
}

std::string DBH_Layers::NationalAttributeValue(const Feature& feature,
                                                const char* acronym) const {
    return keelson::NationalAttributeValue(*chart, feature, acronym);
}

}  // namespace keelson

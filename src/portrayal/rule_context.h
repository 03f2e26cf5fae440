// What a presentation rule may ask of the writer that calls it: the bound
// chart, attribute texts by acronym, and the list of floating aids that the
// topmark rule collects for the bound chart.
#pragma once

#include <string>
#include <vector>

#include "s57/chart.h"

namespace keelson {

class RuleContext {
public:
    virtual ~RuleContext() = default;

    virtual const Chart& BoundChart() const = 0;
    // The ATTF / NATF value of `acronym`, UTF-8; empty when absent.
    virtual std::string AttributeValue(const Feature& feature, const char* acronym) const = 0;
    virtual std::string NationalAttributeValue(const Feature& feature, const char* acronym) const = 0;
    // Copies of the bound chart's floating aids (buoys, light floats, light
    // vessels); emptied whenever another chart is bound.
    virtual std::vector<PointFeature>& BuoyFeatures() = 0;
};

}  // namespace keelson

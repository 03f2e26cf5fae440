// A RuleContext for presentation rule tests: attribute texts are given per
// feature (keyed by the feature's rcid) as acronym -> text maps, without a
// catalogue or a loaded cell.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "portrayal/rule_context.h"
#include "s57/chart.h"

namespace keelson::testing {

using AttributeTexts = std::map<std::string, std::string>;

class FakeRuleContext : public RuleContext {
public:
    // Texts of the feature with this rcid; replaces what was given before.
    void SetAttributes(int32_t rcid, AttributeTexts texts) { attributes[rcid] = std::move(texts); }
    void SetNationalAttributes(int32_t rcid, AttributeTexts texts) { nationalAttributes[rcid] = std::move(texts); }

    // A feature of type F (AreaFeature, PointFeature, ...) with a fresh rcid
    // and the given attribute texts.
    template <typename F = AreaFeature>
    F MakeFeature(AttributeTexts texts, AttributeTexts nationalTexts = {}) {
        F feature;
        feature.rcid = nextRcid++;
        SetAttributes(feature.rcid, std::move(texts));
        SetNationalAttributes(feature.rcid, std::move(nationalTexts));
        return feature;
    }

    const Chart& BoundChart() const override {
        if (chart == nullptr) throw std::logic_error("FakeRuleContext: no chart bound");
        return *chart;
    }

    std::string AttributeValue(const Feature& feature, const char* acronym) const override {
        reads.emplace_back(acronym);
        return Lookup(attributes, feature, acronym);
    }

    std::string NationalAttributeValue(const Feature& feature, const char* acronym) const override {
        reads.emplace_back(acronym);
        return Lookup(nationalAttributes, feature, acronym);
    }

    std::vector<PointFeature>& BuoyFeatures() override { return buoys; }

    std::map<int32_t, AttributeTexts> attributes;          // by rcid
    std::map<int32_t, AttributeTexts> nationalAttributes;  // by rcid
    std::vector<PointFeature> buoys;
    const Chart* chart = nullptr;  // set by tests that need BoundChart()
    mutable std::vector<std::string> reads;  // acronyms asked for, in order
    int32_t nextRcid = 1;

private:
    static std::string Lookup(const std::map<int32_t, AttributeTexts>& byFeature, const Feature& feature,
                              const char* acronym) {
        auto texts = byFeature.find(feature.rcid);
        if (texts == byFeature.end()) return {};
        auto text = texts->second.find(acronym);
        return text == texts->second.end() ? std::string() : text->second;
    }
};

}  // namespace keelson::testing

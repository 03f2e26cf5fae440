/*
 * Runs the conditions of the rule tables in conventions.h. Cell::Holds tests one attribute text
 * against one cell. FeatureTexts fetches a feature's attribute texts through the RuleContext and
 * keeps them. Holds joins a condition's tests with "and". FirstMatch makes one FeatureTexts per
 * lookup, so an attribute that several rows test is read once.
 */
#include "portrayal/conventions.h"

#include "numbers/number_text.h"

namespace keelson::rules {

bool Cell::Holds(std::string_view text) const {
    switch (kind) {
        case kAny:
            return true;
        case kIs: {
            const char* candidate = texts.data();
            for (uint8_t i = 0; i < count; ++i) {
                std::size_t n = 0;
                while (n < text.size() && candidate[n] != '\0' && candidate[n] == text[n]) ++n;
                if (n == text.size() && candidate[n] == '\0') return true;
                while (candidate[n] != '\0') ++n;
                // Skips the rest of this candidate and its zero byte. The test above needs both
                // ends reached, so text "4" matches neither "44" nor "" as a candidate.
                candidate += n + 1;
            }
            return false;
        }
        case kHasValue:
            return !text.empty();
        case kHasNoValue:
            return text.empty();
        case kIntegerIn: {
            const int32_t value = LenientNumber<int32_t>(text);
            return value >= low && value <= high;
        }
        case kNumberAbove:
            return !text.empty() && LenientNumber<double>(text) > above;
    }
    return false;
}

const std::string& FeatureTexts::Text(const char* acronym) {
    for (std::size_t i = 0; i < kept_; ++i) {
        if (acronyms_[i] == acronym || std::string_view(acronyms_[i]) == acronym) return texts_[i];
    }
    // A ninth distinct attribute is read again on every ask into unkept_, which the next such read
    // overwrites.
    if (kept_ == kKept) return unkept_ = context_.AttributeValue(feature_, acronym);
    acronyms_[kept_] = acronym;
    texts_[kept_] = context_.AttributeValue(feature_, acronym);
    return texts_[kept_++];
}

bool Holds(const Condition& condition, FeatureTexts& texts) {
    for (std::size_t i = 0; i < condition.count; ++i) {
        const Test& test = condition.tests[i];
        if (!test.cell.Holds(texts.Text(test.attribute))) return false;
    }
    return true;
}

}  // namespace keelson::rules

// Conventions shared by every presentation rule: whole-text attribute
// comparison, the integer and number value of an attribute text, and the
// blocks-and-rows layout of rule tables.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "portrayal/rule_context.h"

namespace keelson::rules {

// True when `text` equals one of `candidates` exactly (no trimming, no
// folding: "04", " 4" and "3,4" are not "4").
inline bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> candidates) {
    for (std::string_view candidate : candidates) {
        if (text == candidate) return true;
    }
    return false;
}

// The optionally signed decimal integer at the start of `text` after leading
// white space; 0 when there is none ("2,3" reads 2, "2.7" reads 2).
int IntegerValue(std::string_view text);

// The decimal floating-point number at the start of `text` after leading
// white space; 0 when there is none.
double NumberValue(std::string_view text);

}  // namespace keelson::rules

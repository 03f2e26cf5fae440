/*
 * Parses with the strict number reader and keeps only whole values above zero written without a
 * sign.
 */
#include "db/numeric.h"

#include "numbers/number_text.h"

namespace keelson {

std::optional<int64_t> PositiveInteger(std::string_view text) {
    const NumberReading<int64_t> number = StrictNumber<int64_t>(text);
    if (!number.IsWhole() || number.sign || number.value <= 0) return std::nullopt;
    return number.value;
}

}  // namespace keelson

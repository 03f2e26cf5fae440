#include "db/numeric.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <stdexcept>

#include <locale.h>
#include <stdlib.h>

namespace keelson {

double StringToDouble(const std::string& text) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const char* begin = text.c_str();
    char* end = nullptr;
    const int savedErrno = errno;
    errno = 0;
    const double value = strtod_l(begin, &end, cLocale);
    const bool outOfRange = errno == ERANGE;
    errno = savedErrno;
    if (end == begin) throw std::invalid_argument("invalid stod argument");
    if (outOfRange) throw std::out_of_range("stod argument out of range");
    return value;
}

std::optional<int64_t> PositiveInteger(std::string_view text) {
    const size_t begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    const size_t end = text.find_last_not_of(' ') + 1;
    int64_t value = 0;
    for (const char c : text.substr(begin, end - begin)) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value > (INT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value <= 0) return std::nullopt;
    return value;
}

}  // namespace keelson

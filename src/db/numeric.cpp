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

}  // namespace keelson

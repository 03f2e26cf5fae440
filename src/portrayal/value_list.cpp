#include <string>

#include "numbers/number_text.h"
#include "portrayal/area_rules.h"
#include "portrayal/conventions.h"
#include "s57/report.h"

namespace keelson {

namespace {
constexpr std::size_t kMaxListCodes = 1023;
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string DecodeValueList(std::string_view text) {
    std::string list;
    std::size_t pos = 0;
    while (!text.empty()) {
        if (list.size() == kMaxListCodes) {
            ReportOutput(LineLevel::kWarning, "OVERFLOW --value in list lost!!");
            break;
        }
        // Modulo 256: the code is the low eight bits of the integer value.
        list.push_back(static_cast<char>(static_cast<unsigned int>(LenientNumber<int32_t>(text.substr(pos))) & 0xFFU));
        while (pos < text.size() && IsDigit(text[pos])) ++pos;
        // Past the separator; the end of the text ends the list.
        if (pos >= text.size()) break;
        ++pos;
    }
    list.push_back('\0');
    return list;
}

}  // namespace keelson

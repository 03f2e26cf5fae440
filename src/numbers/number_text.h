// Numbers read out of texts: attribute values, catalogue columns, ISO 8211
// lengths, edition numbers. One scan serves two readers:
//
//   StrictNumber<T>(text)   what the text starts with: a number, no number, or
//                           a number out of range, and the text after it;
//   LenientNumber<T>(text)  never fails: the number the text starts with, 0
//                           when there is none, saturated when out of range.
//
// The scan, for T = int32_t, int64_t and double alike:
//   - White space first is skipped: space, \t, \n, \v, \f and \r (the C
//     locale's, whatever locale the process has set).
//   - Sign: one '+' or '-' may come before the digits ("+-5" and "- 5" hold
//     no number); `sign` tells that one was written, for texts that must
//     hold an unsigned number.
//   - Digits: decimal only. A double may have a point and a fraction (digits
//     on at least one side: "5." and ".5", not ".") and then an exponent, e or
//     E with an optional sign, taken only when digits follow ("2e" reads 2).
//     An integer stops at the first character that is not a digit ("2.7" and
//     "2,3" read 2). "0x1A" reads 0, its first digit; "inf", "infinity" and
//     "nan" hold no number.
//   - Overflow: an integer beyond its type, or a magnitude beyond double, is
//     out of range; its value saturates (the type's least or greatest value,
//     -HUGE_VAL or +HUGE_VAL). A double too small to represent reads as zero of its sign
//     and is not out of range.
//   - Whatever follows the number is left unread (`rest`).
#pragma once

#include <cstdint>
#include <string_view>

namespace keelson {

template <typename T>
struct NumberReading {
    enum Status : uint8_t { kNumber, kNoNumber, kOutOfRange };

    T value = 0;  // 0 for kNoNumber, saturated for kOutOfRange
    Status status = kNoNumber;
    bool sign = false;      // a '+' or '-' came before the digits
    std::string_view rest;  // the text after the number (all of it for kNoNumber)

    bool IsNumber() const { return status == kNumber; }
    // A number followed by nothing but white space.
    bool IsWhole() const;
    // The value, or the error std::stod gives for such a text:
    // std::invalid_argument("invalid stod argument") for no number,
    // std::out_of_range("stod argument out of range") for one out of range.
    T ValueOrThrow() const;
};

// Defined for T = int32_t, int64_t and double.
template <typename T>
NumberReading<T> StrictNumber(std::string_view text);

template <typename T>
T LenientNumber(std::string_view text) {
    return StrictNumber<T>(text).value;
}

}  // namespace keelson

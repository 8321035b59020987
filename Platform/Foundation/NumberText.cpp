/*
 * Turns floating-point values into text and text into numbers with the charconv functions, so the
 * locale plays no part. Both numberText overloads share one template, which takes the shortest
 * digits and the exponent from std::to_chars and places the point itself. The parsers accept a
 * text only when std::from_chars consumes all of it.
 */
#include "Platform/Foundation/NumberText.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace platform {
namespace {

// Lays out the shortest scientific digits of a finite value: fixed notation for
// 1e-4 <= |v| < 1e16, otherwise "d.ddde+XX" with at least two exponent digits.
template <typename T>
std::string layout(T value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // -0.0 compares equal to 0, so only the sign bit tells the two apart.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    // The longest double here takes 24 characters (sign, 17 digits, point, "e-308"), so the
    // conversion fits.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<size_t>(result.ptr - buffer));

    const bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const size_t ePos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, ePos))
        if (c != '.') digits += c;
    // std::from_chars refuses a leading '+', so it is stepped over; a '-' is left for it to read.
    int exponent = 0;
    std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

    std::string out = negative ? "-" : "";
    if (exponent >= -4 && exponent < 16) {
        // 0.25 arrives as "2.5e-01": digits "25", exponent -1, no padding zeros, giving "0.25".
        // 0.0001 has exponent -4 and gets three zeros.
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const auto intDigits = static_cast<size_t>(exponent) + 1;
            // 150 has digits "15" and exponent 2, so three integer digits: one zero is added, then
            // ".0". 12.5 has "125" and two integer digits, so the digits are split instead.
            if (digits.size() <= intDigits) {
                out += digits;
                out.append(intDigits - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, intDigits);
                out += '.';
                out += digits.substr(intDigits);
            }
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
}

} // namespace

std::string numberText(double value) { return layout(value); }
std::string numberText(float value) { return layout(value); }

std::optional<double> parseDouble(std::string_view text) {
    double value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // Left-over characters, as in "12px", and a value out of range, as in "1e999", both give
    // nothing.
    if (ec != std::errc() || ptr != last || first == last) return std::nullopt;
    return value;
}

std::optional<long long> parseInteger(std::string_view text) {
    long long value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // "1.5" stops at the point and is refused, and so is 9223372036854775808, one past the largest
    // 64-bit value.
    if (ec != std::errc() || ptr != last || first == last) return std::nullopt;
    return value;
}

} // namespace platform

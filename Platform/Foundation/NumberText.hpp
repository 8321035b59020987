#pragma once
// Locale-independent number text: shortest round-trip form, ".0" on whole numbers.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// "2.0", "0.25", "1e-05", "1e+16", "nan", "inf", "-inf".
std::string numberText(double value);
/// The same rules at single precision ("0.1" for 0.1f, not its double expansion).
std::string numberText(float value);

/// Parses a whole decimal number; nullopt unless the whole text is one.
std::optional<double> parseDouble(std::string_view text);
std::optional<long long> parseInteger(std::string_view text);

} // namespace platform

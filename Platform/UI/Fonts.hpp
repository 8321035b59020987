#pragma once
// Fonts by the names the screens use. One table maps each name to a family installed from
// Debian's packages or made by the project; an unknown name falls back to the sans family.
//
//   "AvenirNext-Regular"          → DejaVu Sans
//   "AvenirNextCondensed-Regular" → DejaVu Sans Condensed
//   "lcd-hd44780u-a02"            → Kestrix LCD (the project's dot-matrix face, DotMatrixFont.hpp)
// Emoji in texts ("👍") come from Noto Color Emoji through font fallback.

#include <string>
#include <string_view>

class QFont;

namespace platform {

/// The family that stands for `name` (the sans family for an unknown one).
std::string uiFontFamily(std::string_view name);
/// Whether the table knows `name`.
bool isKnownUIFont(std::string_view name);
/// The font named `name` at `pointSize` points (logical pixels).
QFont uiFont(std::string_view name, double pointSize);
/// The system (sans) font at `pointSize`, bold when asked.
QFont systemFont(double pointSize, bool bold = false);
/// The size of the platform's standard system font.
inline constexpr double systemFontSize = 14.0;

} // namespace platform

#pragma once
// The character display's face, made by the project: a 5 × 7 dot matrix (descenders two dots
// below) in cells six dots wide, written out as a TrueType font at run time. Every character,
// the space too, takes one whole cell, as on a character display, so words never run together.

#include <QByteArray>

namespace platform::dotmatrix {

/// The font's family name.
inline constexpr const char* kFamily = "Kestrix LCD";
/// Font units: one dot is `kDot` units; the em is nine dots (seven above the baseline, two below).
inline constexpr int kDot = 100;
inline constexpr int kUnitsPerEm = 9 * kDot;
/// Every glyph's advance: a cell of six dots.
inline constexpr int kAdvance = 6 * kDot;

/// The TrueType file's bytes (built once, then the same bytes).
const QByteArray& fontData();

} // namespace platform::dotmatrix

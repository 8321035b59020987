#pragma once
// The one routine that turns a wanted name into one not yet taken (presets, banks, MIDI maps).

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kx {

/// The wanted name when no existing name equals it exactly; otherwise the first free candidate
/// of base + " " + counter (with a non-empty suffix: the previous candidate + suffix), counting
/// up. When the name has two or more blank-separated words and the last is a whole decimal
/// number ("+"/"-" allowed, fits 64 bits), the base is the other words joined by single blanks
/// and the counter starts at that number; else the base is the name and the counter starts at
/// 1. The counter has no upper bound: past the largest 64-bit value it goes on in decimal.
std::string makeUniqueName(std::string_view name, const std::vector<std::string>& existingNames,
                           std::optional<std::string_view> suffix = std::nullopt);
/// The same over a set of the names taken, which must outlive the call.
std::string makeUniqueNameAmong(std::string_view name, const std::unordered_set<std::string_view>& taken,
                                std::optional<std::string_view> suffix = std::nullopt);

} // namespace kx

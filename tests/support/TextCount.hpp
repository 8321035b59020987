#pragma once
// Counting what a test captured: how often a line or phrase occurs in a text.

#include <cstddef>
#include <string_view>

namespace kxtest {

/// The occurrences of `needle` in `text`, overlapping ones included; 0 for an empty needle.
inline std::size_t occurrences(std::string_view text, std::string_view needle) {
    if (needle.empty()) return 0;
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

} // namespace kxtest

#pragma once
// Unicode lower-casing, the same in every locale (the root locale's rules), for ordering names
// and for hashing e-mail addresses.

#include <string>
#include <string_view>

namespace kx {

/// The UTF-8 text lower-cased by Unicode's full case mapping ("ÉMILE" gives "émile", "İ" gives
/// "i̇"). Bytes that are not UTF-8 become U+FFFD. Thread-safe; not for the render thread.
std::string unicodeLowercased(std::string_view utf8);

} // namespace kx

#pragma once
// A numeric locale with a decimal comma, for tests of texts that must not follow the locale.

#include <locale.h>

#include <filesystem>

namespace kxtest {

/// A locale whose decimal point is a comma: an installed one, else one compiled from a minimal
/// definition into `folder` with localedef (found through LOCPATH); 0 when neither can be had.
locale_t commaLocale(const std::filesystem::path& folder);

} // namespace kxtest

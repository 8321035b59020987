#include "Kestrix/Presets/UnicodeCase.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <limits>

namespace kx {

std::string unicodeLowercased(std::string_view utf8) {
    // ICU counts in int32_t; a longer text is lower-cased piece by piece at character borders.
    constexpr std::size_t kPiece = static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) / 4;
    if (utf8.size() > kPiece) {
        std::size_t cut = kPiece;
        while (cut > kPiece - 4 && (static_cast<unsigned char>(utf8[cut]) & 0xC0U) == 0x80U) --cut;
        return unicodeLowercased(utf8.substr(0, cut)) + unicodeLowercased(utf8.substr(cut));
    }
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.toLower(icu::Locale::getRoot());
    std::string lowered;
    text.toUTF8String(lowered);
    return lowered;
}

} // namespace kx

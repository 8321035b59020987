// The Scala file reader: comment lines ("!"), a description, a note count and one pitch per
// line, in cents (with a ".") or as a ratio, the unison 1/1 implied. Lenient: unreadable pitch
// lines are skipped; only a bad note count or an invalid ratio ends the parse.
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "Tonewright/Common/Internals/Microtonality/TWTuningTable.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/Utilities/SmallFile.hpp"

namespace {

// Scala files are small text files; anything larger is not one.
constexpr std::size_t kMaximumFileSize = 1 << 20;

// The code point starting at `at` and its length in bytes; the text is valid UTF-8 or the
// byte stands alone.
std::pair<char32_t, std::size_t> codePointAt(std::string_view text, std::size_t at) {
    // E2 80 A8 decodes as 2, then 0x80, then 0x2028. A stray continuation byte counts as one byte,
    // and so does a lead whose sequence runs past the end, so no byte beyond the text is read. The
    // position has to be inside the text.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead >= 0x80 && lead < 0xC0) length = 1;
    if (at + length > text.size()) return {lead, 1};
    char32_t point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return {point, length};
}

// The platform's newline set, each character a separator of its own.
bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Unicode white space: tab, the line breaks and the space separators.
bool isWhiteSpace(char32_t c) {
    return c == U'\t' || isLineBreak(c) || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Accepts shortest-form UTF-8 up to U+10FFFF without surrogates; codePointAt does none of these
// checks itself.
bool isValidUTF8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, minimum = 0x10000;
        } else {
            return false;
        }
        // The length is checked first, since codePointAt would answer a cut-off sequence with its
        // lead byte instead of failing.
        if (i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        }
        const char32_t point = codePointAt(bytes, i).first;
        // The minimum refuses overlong forms: E0 80 80 has a valid shape but decodes to 0, below
        // 0x800.
        if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// The lines are views into the text, which has to outlive them. What follows the last break is
// added even when empty, so a text without breaks gives one line.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto [point, length] = codePointAt(text, at);
        // CR LF counts as two breaks with an empty line between them, which the parser skips.
        if (isLineBreak(point)) {
            lines.push_back(text.substr(start, at - start));
            start = at + length;
        }
        at += length;
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty()) {
        const auto [point, length] = codePointAt(text, 0);
        if (!isWhiteSpace(point)) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Step back to the start of the last code point.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) --start;
        const auto [point, length] = codePointAt(text, start);
        // The step back may land on a character that ends before the text does, as with an "a"
        // followed by a stray 0x85 byte; trimming stops there rather than cut into it.
        if (start + length != text.size() || !isWhiteSpace(point)) break;
        text.remove_suffix(length);
    }
    return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A whole number: an optional sign, then ASCII digits only, within the 64-bit range.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    // std::from_chars takes a minus but no plus, so the plus is removed by hand. A minus after it
    // is then left among the digits and refused, as in "+-5".
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    const std::string_view digits = !plus && !text.empty() && text.front() == '-' ? text.substr(1) : text;
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (!isDigit(c)) return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::size_t digitsAt(std::string_view text, std::size_t at) {
    std::size_t count = 0;
    while (at + count < text.size() && isDigit(text[at + count])) ++count;
    return count;
}

// The number at the very start of a pitch line, the alternatives tried in this order:
// digits/digits, -?digits.digits, -?.digits, -?digits., -?digits.
std::optional<std::string_view> leadingNumber(std::string_view line) {
    // The ratio is tried first, or "3/2" would be read as "3". Text after the number is ignored:
    // "3/2 fifth" gives "3/2", while "3/" falls through to "3".
    const std::size_t numerator = digitsAt(line, 0);
    if (numerator > 0 && numerator < line.size() && line[numerator] == '/') {
        const std::size_t denominator = digitsAt(line, numerator + 1);
        if (denominator > 0) return line.substr(0, numerator + 1 + denominator);
    }
    const std::size_t sign = !line.empty() && line.front() == '-' ? 1 : 0;
    const std::size_t whole = digitsAt(line, sign);
    const bool pointAfterWhole = whole > 0 && sign + whole < line.size() && line[sign + whole] == '.';
    // "701." without further digits waits until the forms with a fraction have failed, so that
    // "701.955" is taken whole.
    if (pointAfterWhole) {
        const std::size_t fraction = digitsAt(line, sign + whole + 1);
        if (fraction > 0) return line.substr(0, sign + whole + 1 + fraction);
    }
    if (sign < line.size() && line[sign] == '.') {
        const std::size_t fraction = digitsAt(line, sign + 1);
        if (fraction > 0) return line.substr(0, sign + 1 + fraction);
    }
    if (pointAfterWhole) return line.substr(0, sign + whole + 1);
    if (whole > 0) return line.substr(0, sign + whole);
    return std::nullopt;
}

// A decimal number of the forms above; too large a magnitude gives an infinity, too small 0.
std::optional<double> decimalNumber(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // std::from_chars reports too large and too small alike and leaves the value alone, so the
    // digits decide: a nonzero digit before the point means too large, otherwise the number is too
    // small and becomes 0.
    if (error == std::errc::result_out_of_range) {
        const bool negative = text.front() == '-';
        const std::string_view whole = text.substr(negative ? 1 : 0, text.find('.') - (negative ? 1 : 0));
        const bool large = whole.find_first_not_of('0') != std::string_view::npos;
        if (!large) return 0.0;
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string listText(const std::vector<double>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += platform::numberText(values[i]);
    }
    return text + "]";
}

} // namespace

std::optional<std::string> tw::stringTrimmedForLeadingAndTrailingWhiteSpacesFromString(const std::optional<std::string>& string) {
    // No string stays no string, whereas one of white space alone becomes empty.
    if (!string) return std::nullopt;
    return std::string(trimmed(*string));
}

std::optional<std::int64_t> TWTuningTable::scalaFile(const std::filesystem::path& path) {
    return scalaFile(path, TWScalaReaderTexts{});
}

std::optional<std::int64_t> TWTuningTable::scalaFile(const std::filesystem::path& path, const TWScalaReaderTexts& texts) {
    const TWLogOptions where{.function = texts.scalaFileFunction};
    tw::SmallFile file = tw::readSmallFile(path, kMaximumFileSize);
    if (file.failure == tw::SmallFile::Failure::tooLarge) {
        TWLog("Scala file too large:", static_cast<std::int64_t>(file.size), "bytes, the limit is",
              static_cast<std::int64_t>(kMaximumFileSize), where);
    }
    // A file that cannot be read and one that is not UTF-8 end with the same message and no
    // result.
    if (!file || !isValidUTF8(file.bytes)) {
        TWLog("can't read filePath: " + path.string(), where);
        return std::nullopt;
    }
    // A byte-order mark is not part of the text.
    if (file.bytes.starts_with("\xEF\xBB\xBF")) file.bytes.erase(0, 3);
    // A mark left in place would hide a leading "!" from the parser, as trimmed does not count it
    // as white space, and the comment would be taken for the description.
    const auto ratios = frequencies(std::move(file.bytes), texts);
    if (!ratios) return std::nullopt;
    // No result means that nothing reached tuningTable; otherwise its own return value is passed
    // on.
    return tuningTable(*ratios);
}

std::optional<std::vector<double>> TWTuningTable::frequencies(const std::optional<std::string>& fromScalaString) {
    return frequencies(fromScalaString, TWScalaReaderTexts{});
}

std::optional<std::vector<double>> TWTuningTable::frequencies(const std::optional<std::string>& fromScalaString,
                                                              const TWScalaReaderTexts& texts) {
    if (!fromScalaString) return std::nullopt;
    const TWLogOptions where{.function = texts.frequenciesFunction};

    // Starts with the implied unison, which is why pitchCount starts at 1; add keeps it equal to
    // the size of the list.
    std::vector<double> ratios{1.0};
    bool descriptionRead = false;
    bool countRead = false;
    std::int64_t declaredCount = 1;
    std::int64_t pitchCount = 1;
    int surplusLogged = 0;
    auto add = [&](double ratio) {
        ratios.push_back(ratio);
        ++pitchCount;
    };
    auto fatal = [&where] {
        TWLog("FATAL ERROR: cannot parse Scala file", where);
        return std::nullopt;
    };

    for (const std::string_view raw : splitLines(*fromScalaString)) {
        const std::string_view line = trimmed(raw);
        if (line.empty() || line.front() == '!') continue;
        if (!descriptionRead) {
            descriptionRead = true;
            continue;
        }
        if (!countRead) {
            if (const auto count = wholeNumber(line)) {
                if (*count == 0 || *count >= 128) {
                    TWLog("ERROR: number of notes in scala file: " + std::to_string(*count), where);
                    return fatal();
                }
                declaredCount = *count;
                countRead = true;
                continue;
            }
        }

        // Said for each surplus line, up to a bound: a file of many must not flood the log.
        if (declaredCount < pitchCount && surplusLogged < 128) {
            // The total includes the unison and leaves out the octave: a 7-note file ending on 2/1
            // adds six pitches and reaches 7, its declared count. A surplus pitch is still read
            // below like the others.
            ++surplusLogged;
            TWLog(std::string(texts.surplusWarning) + std::to_string(pitchCount) +
                      " > frequency count: " + std::to_string(declaredCount),
                  where);
        }
        const auto number = leadingNumber(line);
        if (!number) {
            TWLog("ERROR: error parsing: " + std::string(line), where);
            continue;
        }
        const std::string text(*number);
        if (text.find('.') != std::string::npos) {
            const auto cents = decimalNumber(text);
            // 0 cents is the unison, which the list already holds.
            if (!cents || *cents == 0) continue;
            // 1200 cents make an octave: 702.0 gives 2^0.585, about 1.5. 1200.0 gives exactly 2,
            // the octave, which the comparison below leaves out.
            const double ratio = std::pow(2.0, std::fabs(*cents) / 1200.0);
            if (ratio != 2.0) add(ratio);
        } else if (const auto slash = text.find('/'); slash != std::string::npos) {
            const std::int64_t a = wholeNumber(std::string_view(text).substr(0, slash)).value_or(0);
            const auto b = wholeNumber(std::string_view(text).substr(slash + 1));
            // leadingNumber guarantees digits on both sides, so b is empty only when the
            // denominator exceeds the 64-bit range; dividing by 0 is refused with it.
            if (!b || *b == 0) {
                TWLog("ERROR: invalid ratio: " + text, where);
                return fatal();
            }
            const double ratio = static_cast<double>(a) / static_cast<double>(*b);
            // Tested on the quotient, so 4/4 and 4/2 are dropped like 1/1 and 2/1.
            if (ratio != 1.0 && ratio != 2.0) add(ratio);
        } else {
            const auto n = wholeNumber(text);
            // Digits beyond the 64-bit range give no value; such a line is skipped, while 0 or a
            // negative number ends the parse.
            if (!n) continue;
            if (*n < 1) {
                TWLog("ERROR: invalid ratio: " + text, where);
                return fatal();
            }
            // A bare number n stands for n/1, so 1 and 2 are the unison and the octave again.
            if (*n != 1 && *n != 2) add(static_cast<double>(*n));
        }
    }
    if (!texts.listsFrequencies) return ratios;
    // The list as read, its first 128 values at most.
    constexpr std::size_t kListed = 128;
    if (ratios.size() <= kListed) {
        TWLog("frequencies: " + listText(ratios), where);
    } else {
        // Copies the first 128 values for the message; the returned list stays complete.
        TWLog("frequencies: " + listText(std::vector<double>(ratios.begin(), ratios.begin() + kListed)) + " … (" +
                  std::to_string(ratios.size()) + " in all)",
              where);
    }
    return ratios;
}

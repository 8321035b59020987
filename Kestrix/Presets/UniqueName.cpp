#include "Kestrix/Presets/UniqueName.hpp"

#include <charconv>
#include <cstdint>
#include <unordered_set>

namespace {

// A signed decimal counter of any size: the sign and the digits of the magnitude, no leading
// zeros ("0" is never negative).
struct UniqueNameCounter {
    bool negative = false;
    std::string digits = "1";

    static UniqueNameCounter from(std::int64_t value) {
        UniqueNameCounter counter;
        counter.negative = value < 0;
        // The magnitude in unsigned arithmetic, so the smallest value has one too.
        const std::uint64_t magnitude =
            counter.negative ? ~static_cast<std::uint64_t>(value) + 1U : static_cast<std::uint64_t>(value);
        counter.digits = std::to_string(magnitude);
        return counter;
    }

    std::string text() const { return negative ? "-" + digits : digits; }

    void increment() {
        if (!negative) {
            std::size_t i = digits.size();
            while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
            if (i == 0) {
                digits.insert(digits.begin(), '1');
            } else {
                ++digits[i - 1];
            }
            return;
        }
        // −n + 1 = −(n − 1); n ≥ 1 here.
        std::size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '0') digits[--i] = '9';
        --digits[i - 1];
        const std::size_t first = digits.find_first_not_of('0');
        digits = first == std::string::npos ? "0" : digits.substr(first);
        if (digits == "0") negative = false;
    }
};

std::vector<std::string_view> uniqueNameWords(std::string_view name) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = name.find(' ', start);
        const std::size_t stop = end == std::string_view::npos ? name.size() : end;
        if (stop > start) words.push_back(name.substr(start, stop - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return words;
}

// An optional sign and one or more ASCII digits, nothing else, fitting 64 bits.
std::optional<std::int64_t> uniqueNameWholeNumber(std::string_view word) {
    std::string_view digits = word;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // from_chars takes a leading "-" but not "+".
    if (word.front() == '+') word.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

} // namespace

namespace kx {

std::string makeUniqueName(std::string_view name, const std::vector<std::string>& existingNames,
                           std::optional<std::string_view> suffix) {
    return makeUniqueNameAmong(
        name, std::unordered_set<std::string_view>(existingNames.begin(), existingNames.end()), suffix);
}

std::string makeUniqueNameAmong(std::string_view name, const std::unordered_set<std::string_view>& taken,
                                std::optional<std::string_view> suffix) {
    if (taken.empty()) return std::string(name);

    std::string base(name);
    UniqueNameCounter counter;
    const std::vector<std::string_view> words = uniqueNameWords(name);
    if (words.size() >= 2) {
        if (const auto number = uniqueNameWholeNumber(words.back())) {
            base.clear();
            for (std::size_t i = 0; i + 1 < words.size(); ++i) {
                if (i > 0) base += ' ';
                base += words[i];
            }
            counter = UniqueNameCounter::from(*number);
        }
    }

    // Each turn gives a new candidate, so this ends after at most taken.size() turns;
    // an empty suffix would give the same one again, so it counts as none.
    const bool appendSuffix = suffix && !suffix->empty();
    std::string candidate(name);
    while (taken.count(candidate) != 0) {
        if (appendSuffix) {
            candidate += *suffix;
        } else {
            candidate = base + " " + counter.text();
        }
        counter.increment();
    }
    return candidate;
}

} // namespace kx

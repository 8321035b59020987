// The settings record's lenient reader. It reads field by field from the parser's events and
// builds no tree, so a value it cannot take (a number beyond any double, an integer beyond 64
// bits, nesting of any depth) costs only that value.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Kestrix/Presets/AppSetting.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"

namespace {

using SettingsJson = nlohmann::json;

// The parts of a JSON number's text; nothing when the text is not one.
struct SettingsNumberText {
    bool negative = false;
    // Both views point into the text that was split, so the parts must not outlive it.
    std::string_view integral;
    std::string_view fraction;
    std::int64_t exponent = 0; // saturated far beyond any double's
};

// Follows JSON's number grammar from left to right with one index; any break in it, such as "01",
// "1." or "2e", gives nothing. "-12.5e3" gives negative, "12", "5" and 3.
std::optional<SettingsNumberText> settingsNumberParts(std::string_view text) {
    SettingsNumberText parts;
    std::size_t i = 0;
    const auto digitsFrom = [&text, &i] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return text.substr(start, i - start);
    };
    if (i < text.size() && text[i] == '-') {
        parts.negative = true;
        ++i;
    }
    parts.integral = digitsFrom();
    if (parts.integral.empty() || (parts.integral.size() > 1 && parts.integral.front() == '0')) return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        ++i;
        parts.fraction = digitsFrom();
        if (parts.fraction.empty()) return std::nullopt;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        const std::string_view digits = digitsFrom();
        if (digits.empty()) return std::nullopt;
        // Capping after each digit keeps the next product near 10^10, so an exponent of any length
        // cannot overflow 64 bits.
        for (const char digit : digits) parts.exponent = std::min<std::int64_t>(parts.exponent * 10 + (digit - '0'), 1'000'000'000);
        if (negativeExponent) parts.exponent = -parts.exponent;
    }
    if (i != text.size()) return std::nullopt;
    return parts;
}

// The exact integer a number's text names, when it is integral and inside [-2^63, 2^63).
std::optional<std::int64_t> settingsExactInteger(std::string_view text) {
    const auto parts = settingsNumberParts(text);
    if (!parts) return std::nullopt;
    // Works on digits and a power of ten, since a double would round large integers. For "1.50e3"
    // the digits are "150" and the scale is 3 - 2 = 1; dropping the trailing zero gives "15" and
    // scale 2, so the result is 1500.
    std::string digits = std::string(parts->integral) + std::string(parts->fraction);
    std::int64_t scale = parts->exponent - static_cast<std::int64_t>(parts->fraction.size());
    // When all digits are zeros the search gives npos, and the minimum turns that into erasing
    // everything. Zero in any spelling then returns on the next line, before back() could meet an
    // empty string.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.empty()) return 0;
    while (digits.back() == '0') {
        digits.pop_back();
        ++scale;
    }
    // With the trailing zeros gone, a negative scale means a fraction is left: "1.5" gives "15"
    // and -1. More than 19 digits cannot fit a signed 64-bit integer.
    if (scale < 0 || static_cast<std::int64_t>(digits.size()) + scale > 19) return std::nullopt;
    std::uint64_t magnitude = 0; // below 10^19, so it fits
    for (const char digit : digits) magnitude = magnitude * 10 + static_cast<std::uint64_t>(digit - '0');
    for (std::int64_t i = 0; i < scale; ++i) magnitude *= 10;
    constexpr std::uint64_t kLowest = std::uint64_t{1} << 63;
    if (magnitude > (parts->negative ? kLowest : kLowest - 1)) return std::nullopt;
    if (!parts->negative) return static_cast<std::int64_t>(magnitude);
    // 2^63 has no positive std::int64_t to negate, so the lowest value is returned directly.
    return magnitude == kLowest ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

// Whether the number's text lies beyond every double (the parser refuses the whole text for it).
bool settingsNumberOverflows(std::string_view text) {
    const auto parts = settingsNumberParts(text);
    if (!parts) return false;
    double value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc::result_out_of_range) {
        return false;
    }
    // Out of range is too large or too small: the decimal order of the first significant digit
    // tells which (the parser takes a number too small as zero).
    const std::string_view integral = parts->integral;
    // For "1e309" the order is 0 and 0 + 309 is above zero, so it overflows; for "1e-400" the sum
    // is -400, so it does not.
    const std::size_t leading = integral.find_first_not_of('0');
    std::int64_t order = 0;
    if (leading != std::string_view::npos) {
        order = static_cast<std::int64_t>(integral.size() - leading) - 1;
    } else {
        // An out-of-range number is not zero, so with a zero integral part the fraction must hold
        // another digit to find. "0.001e400" gives -2 - 1 = -3, and -3 + 400 is still above zero.
        order = -static_cast<std::int64_t>(parts->fraction.find_first_not_of('0')) - 1;
    }
    return order + parts->exponent > 0;
}

// Writes "null" over every number the parser would refuse, outside strings; returns how many.
int settingsNeutraliseNumbers(std::string& text) {
    int count = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) continue;
        // Takes the whole run of number characters. A malformed run such as "1-2" does not count
        // as overflowing and stays for the parser to refuse.
        std::size_t end = i;
        while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos) ++end;
        // Such a number has at least five characters ("1e309").
        if (settingsNumberOverflows(std::string_view(text).substr(i, end - i))) {
            // The padding keeps the length of the text, so `end` stays valid: "1e309" becomes
            // "null" and one space.
            text.replace(i, end - i, std::string("null").append(end - i - 4, ' '));
            ++count;
        }
        i = end - 1;
    }
    return count;
}

// One value of the text that is no container.
struct SettingsScalar {
    enum class Kind { null, boolean, number, text } kind = Kind::null;
    bool boolean = false;
    double real = 0;
    // Set only for a number that is integral and fits std::int64_t; 1.5 leaves it empty while
    // `real` holds the value.
    std::optional<std::int64_t> integer;
    std::string text;
};

// Takes the parser's events into a record. Depth 1 holds the fields; "deletedPresetBankIDs"
// and "midiCCs" are followed down to their elements, anything else nested is passed over. A
// later occurrence of a key replaces an earlier one.
class SettingsReader {
public:
    using number_integer_t = SettingsJson::number_integer_t;
    using number_unsigned_t = SettingsJson::number_unsigned_t;
    using number_float_t = SettingsJson::number_float_t;
    using string_t = SettingsJson::string_t;
    using binary_t = SettingsJson::binary_t;

    // Starts with the record's defaults, which remain for keys the text does not contain.
    AppSetting setting;
    bool isObject = false;
    // Only ever goes from true to false; `read` combines it with the result of the number pass.
    bool whole = true;

    // The value and container events return true even for what is refused, since false would stop
    // the parser and lose the fields that follow.
    bool null() { return value(SettingsScalar{}); }
    bool boolean(bool flag) { return value(SettingsScalar{.kind = SettingsScalar::Kind::boolean, .boolean = flag}); }
    bool number_integer(number_integer_t number) {
        return value(SettingsScalar{.kind = SettingsScalar::Kind::number, .real = static_cast<double>(number),
                                    .integer = number});
    }
    bool number_unsigned(number_unsigned_t number) {
        SettingsScalar scalar{.kind = SettingsScalar::Kind::number, .real = static_cast<double>(number)};
        // Above 2^63 - 1 only the real is set: an integer field refuses 9223372036854775808, while
        // a real field still takes it.
        if (number <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
            scalar.integer = static_cast<std::int64_t>(number);
        }
        return value(std::move(scalar));
    }
    bool number_float(number_float_t number, const string_t& text) {
        // An integer beyond 64 bits arrives here too; its text tells whether it is in range.
        return value(SettingsScalar{.kind = SettingsScalar::Kind::number, .real = number,
                                    .integer = settingsExactInteger(text)});
    }
    bool string(string_t& text) {
        SettingsScalar scalar{.kind = SettingsScalar::Kind::text};
        scalar.text = std::move(text);
        return value(std::move(scalar));
    }
    bool binary(binary_t&) { return value(SettingsScalar{}); }

    bool start_object(std::size_t) {
        if (depth_ == 0) isObject = true;
        // Runs before `enter`, because it judges the new container by the depth of the one around
        // it.
        container(false);
        return enter();
    }
    bool end_object() {
        --depth_;
        // After the decrement, depth 2 means a direct element of the list has closed, so this
        // pairs with that element's `startEntry`. Objects nested inside an entry close at depth 3
        // or deeper.
        if (depth_ == 2 && inMIDICCs_) endEntry();
        return true;
    }
    bool start_array(std::size_t) {
        container(true);
        return enter();
    }
    bool end_array() {
        --depth_;
        // Arrays under other keys get here too; both list flags are false then, so nothing is
        // stored.
        if (depth_ == 1) endList();
        return true;
    }
    bool key(string_t& name) {
        if (depth_ == 1) key_ = std::move(name);
        // Keys at other depths are ignored, so a "ccs" in an object nested inside the entry
        // changes nothing.
        if (depth_ == 3 && inEntry_) entryKey_ = std::move(name);
        return true;
    }
    // Ends the parse: sax_parse returns false and `read` gives up the whole text.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool enter() {
        // Going past the limit costs only `whole`, and parsing goes on; a depth of exactly
        // kMaxNesting is still accepted.
        if (++depth_ > InstrumentPreset::kMaxNesting) whole = false;
        return true;
    }

    // A container starts at the current depth.
    void container(bool array) {
        if (depth_ == 1) {
            if (array && (key_ == "deletedPresetBankIDs" || key_ == "midiCCs")) {
                startList();
            } else {
                // The null pointer stands for a container, which no field accepts: a known key is
                // refused, an unknown one ignored.
                field(nullptr);
            }
        } else if (depth_ == 2) {
            if (inMIDICCs_ && !array) {
                startEntry();
            } else {
                refuseListElement();
            }
        } else if (depth_ == 3 && inEntry_) {
            if (entryKey_ == "ccs" && array) {
                // An empty array leaves an engaged, empty vector, so an entry without controller
                // numbers is still valid.
                entryCCs_.emplace();
            } else {
                entryField(nullptr);
            }
        } else if (depth_ == 4 && inEntry_ && entryKey_ == "ccs") {
            entryCCs_.reset();
        }
    }

    bool value(const SettingsScalar& scalar) {
        // The depth does not change between these tests, so at most one of them applies.
        if (depth_ == 1) field(&scalar);
        if (depth_ == 2) listElement(scalar);
        if (depth_ == 3 && inEntry_) entryField(&scalar);
        if (depth_ == 4 && inEntry_ && entryKey_ == "ccs" && entryCCs_) {
            const auto number = integerOf(&scalar);
            // 64.0 counts as 64. A value such as 256, -1, 1.5 or a text discards the numbers
            // gathered so far, and the empty optional then makes the rest of the array be passed
            // over.
            if (number && *number >= 0 && *number <= 255) {
                entryCCs_->push_back(static_cast<std::uint8_t>(*number));
            } else {
                entryCCs_.reset();
            }
        }
        return true;
    }

    // ---- The values a field takes; a container (nullptr) is none of them

    static std::optional<std::string> textOf(const SettingsScalar* v) {
        if (v == nullptr || v->kind != SettingsScalar::Kind::text) return std::nullopt;
        return v->text;
    }
    static std::optional<bool> booleanOf(const SettingsScalar* v) {
        if (v == nullptr || v->kind != SettingsScalar::Kind::boolean) return std::nullopt;
        return v->boolean;
    }
    static std::optional<std::int64_t> integerOf(const SettingsScalar* v) {
        if (v == nullptr || v->kind != SettingsScalar::Kind::number) return std::nullopt;
        // Empty for a fractional or out-of-range number, which `take` then handles like a wrong
        // type.
        return v->integer;
    }
    static std::optional<double> realOf(const SettingsScalar* v) {
        if (v == nullptr || v->kind != SettingsScalar::Kind::number || !std::isfinite(v->real)) return std::nullopt;
        return v->real;
    }
    static std::optional<float> singleOf(const SettingsScalar* v) {
        // Below FLT_MAX + half an ulp a number rounds to a finite float.
        static const double limit = std::ldexp(2.0 - std::ldexp(1.0, -24), 127);
        const auto number = realOf(v);
        // The limit itself lies halfway between FLT_MAX and 2^128, and rounding to even would make
        // it infinite, hence >= and not >.
        if (!number || std::fabs(*number) >= limit) return std::nullopt;
        return static_cast<float>(*number);
    }

    // A known field's value of another type keeps the default.
    template <typename Field>
    void take(const std::optional<Field>& read, Field& field) {
        if (read) {
            field = *read;
        } else {
            whole = false;
        }
    }

    // ---- Depth 1: the fields

    void field(const SettingsScalar* v) {
        // The two list keys get here only with a value that is no array, since `container` sends
        // arrays to `startList`. A key outside the chain changes neither the record nor `whole`.
        AppSetting& s = setting;
        const std::string& k = key_;
        if (k == "settingID") take(textOf(v), s.settingID);
        else if (k == "firstRun") take(booleanOf(v), s.firstRun);
        else if (k == "isPreRelease") take(booleanOf(v), s.isPreRelease);
        else if (k == "signedMailingList") take(booleanOf(v), s.signedMailingList);
        else if (k == "backgroundAudioOn") take(booleanOf(v), s.backgroundAudioOn);
        else if (k == "midiChannel") take(integerOf(v), s.midiChannel);
        else if (k == "omniMode") take(booleanOf(v), s.omniMode);
        else if (k == "pushNotifications") take(booleanOf(v), s.pushNotifications);
        else if (k == "userEmail") take(textOf(v), s.userEmail);
        else if (k == "bonusPresets") take(booleanOf(v), s.bonusPresets);
        else if (k == "bufferLengthRawValue") take(integerOf(v), s.bufferLengthRawValue);
        else if (k == "pitchBendUpperSemitones") take(singleOf(v), s.pitchBendUpperSemitones);
        else if (k == "pitchBendLowerSemitones") take(singleOf(v), s.pitchBendLowerSemitones);
        else if (k == "isEasterEggUnlocked") take(booleanOf(v), s.isEasterEggUnlocked);
        else if (k == "velocitySetting") take(integerOf(v), s.velocitySetting);
        else if (k == "velocityTaper") take(realOf(v), s.velocityTaper);
        else if (k == "launches") take(integerOf(v), s.launches);
        else if (k == "numberOfTipsShown") take(integerOf(v), s.numberOfTipsShown);
        else if (k == "loadTempoWithPreset") take(booleanOf(v), s.loadTempoWithPreset);
        else if (k == "isHeroAnimation") take(booleanOf(v), s.isHeroAnimation);
        else if (k == "platinum") take(booleanOf(v), s.platinum);
        else if (k == "labelMode") take(integerOf(v), s.labelMode);
        else if (k == "octaveRange") take(integerOf(v), s.octaveRange);
        else if (k == "darkMode") take(booleanOf(v), s.darkMode);
        else if (k == "velocity") take(integerOf(v), s.velocity);
        else if (k == "currentBankIndex") take(integerOf(v), s.currentBankIndex);
        else if (k == "currentPresetIndex") take(integerOf(v), s.currentPresetIndex);
        else if (k == "currentPresetUID") take(textOf(v), s.currentPresetUID);
        else if (k == "firstRunAsAUv3") take(booleanOf(v), s.firstRunAsAUv3);
        else if (k == "shouldReplaceBetaBanks") take(booleanOf(v), s.shouldReplaceBetaBanks);
        else if (k == "deletedPresetBankIDs" || k == "midiCCs") listRefused();
    }

    // ---- "deletedPresetBankIDs" (texts) and "midiCCs" (objects): an element of another kind
    // leaves the list empty

    void startList() {
        inIDs_ = key_ == "deletedPresetBankIDs";
        // `container` calls this for the two list keys only, so a list that is not the one is the
        // other.
        inMIDICCs_ = !inIDs_;
        ids_.clear();
        entries_.clear();
        listValid_ = true;
    }
    void endList() {
        // One element of a wrong kind empties the whole list: ["a", 5] stores no ID at all, not
        // "a" alone.
        if (!listValid_) {
            whole = false;
            ids_.clear();
            entries_.clear();
        }
        if (inIDs_) setting.deletedPresetBankIDs = std::move(ids_);
        if (inMIDICCs_) setting.midiCCs = std::move(entries_);
        inIDs_ = inMIDICCs_ = false;
    }
    // Not an array: the list is empty.
    void listRefused() {
        whole = false;
        // Also removes what an earlier array under the same key has stored.
        if (key_ == "deletedPresetBankIDs") setting.deletedPresetBankIDs.clear();
        if (key_ == "midiCCs") setting.midiCCs.clear();
    }
    void listElement(const SettingsScalar& element) {
        if (inIDs_ && element.kind == SettingsScalar::Kind::text) {
            ids_.insert(element.text);
        } else {
            refuseListElement();
        }
    }
    void refuseListElement() {
        // Elements of containers under unknown keys come here as well. Without the test of the
        // flags they would spoil `listValid_`, and the end of an ignored array would clear
        // `whole`.
        if (inIDs_ || inMIDICCs_) listValid_ = false;
    }

    // ---- A "midiCCs" entry: "identifier" a text and "ccs" controller numbers 0…255, else it is
    // dropped; its "displayName" is not read

    void startEntry() {
        inEntry_ = true;
        entryKey_.clear();
        // Without these resets an entry that lacks a key would inherit the value of the entry
        // before it.
        entryIdentifier_.reset();
        entryCCs_.reset();
    }
    void entryField(const SettingsScalar* v) {
        if (entryKey_ == "identifier") entryIdentifier_ = textOf(v);
        // The numbers of an array come in through `value` at depth 4; a "ccs" that arrives here is
        // no array and leaves the entry without numbers.
        if (entryKey_ == "ccs") entryCCs_.reset();
    }
    void endEntry() {
        inEntry_ = false;
        // Unlike an element of a wrong kind, an incomplete entry costs only itself: if the second
        // of two entries lacks "ccs", the first is still stored.
        if (!entryIdentifier_ || !entryCCs_) {
            whole = false;
            return;
        }
        entries_.push_back(MIDICCDefinition{std::move(*entryIdentifier_), std::move(*entryCCs_),
                                            std::string(AppSetting::kReadDisplayName)});
    }

    // The number of containers open around the current event: 1 in the record, 2 in a list, 3 in
    // an entry, 4 in its "ccs".
    int depth_ = 0;
    std::string key_;

    bool inIDs_ = false;
    bool inMIDICCs_ = false;
    bool listValid_ = true;
    // Elements gather here and move into `setting` only when the array closes, so a bad element
    // can still undo the whole list.
    std::set<std::string> ids_;
    std::vector<MIDICCDefinition> entries_;

    bool inEntry_ = false;
    std::string entryKey_;
    std::optional<std::string> entryIdentifier_;
    std::optional<std::vector<std::uint8_t>> entryCCs_;
};

} // namespace

AppSettingReading AppSetting::read(std::string_view dictionary) {
    std::string text(dictionary);
    // Has to come before the parse, which would fail on a single 1e309 and lose all the fields. As
    // null, the number is refused where it stands.
    const bool numbersRefused = settingsNeutraliseNumbers(text) > 0;
    SettingsReader reader;
    // The reader may have filled some fields before an error, so a fresh reading is returned in
    // place of a partial one.
    if (!SettingsJson::sax_parse(text, &reader) || !reader.isObject) return AppSettingReading{};
    // `numbersRefused` adds what the reader cannot notice, such as 1e309 under an unknown key,
    // which reaches it as an ignored null.
    return AppSettingReading{std::move(reader.setting), true, reader.whole && !numbersRefused};
}

// Text that is no object and an empty object both give the default record here; only `read` tells
// them apart.
AppSetting AppSetting::fromDictionary(std::string_view dictionary) { return read(dictionary).setting; }

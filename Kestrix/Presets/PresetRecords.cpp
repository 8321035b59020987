// The preset, bank and settings records and their JSON coding: a compact writer of their own
// (shortest float texts, keys in field order) and readers over nlohmann-json's values.

#include <algorithm>
#include <any>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>
#include <nlohmann/json.hpp>

#include "Kestrix/Presets/AppSetting.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/Presets/PresetBank.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Uuid.hpp"

namespace {

using RecordsJson = nlohmann::json;

// Both codes are thrown under NSCocoaErrorDomain: the first for text that cannot be read into a
// record, the second for a value that cannot be written as JSON.
constexpr std::int64_t kRecordsDecodingError = 4864;
constexpr std::int64_t kRecordsInvalidValueError = 4866;

// Ends every failed strict read. The strict readers test an optional or a type, call this on
// failure and then use the value without an else branch, which is sound only because this function
// never returns. The reason text carries the key and the place in the record.
[[noreturn]] void recordsDecodingFailure(const std::string& reason) {
    throw platform::Error("NSCocoaErrorDomain", kRecordsDecodingError,
                          {{platform::kLocalizedDescriptionKey,
                            std::string("The data couldn\u2019t be read because it isn\u2019t in the correct format.")},
                           {platform::kLocalizedFailureReasonErrorKey, reason}});
}

// Reached only from the real and float writers, for an infinity or a NaN. A record's output string
// may already hold the fields before the bad one, so a caller that catches the error must drop
// that string.
[[noreturn]] void recordsInvalidValue(const std::string& reason) {
    throw platform::Error("NSCocoaErrorDomain", kRecordsInvalidValueError,
                          {{platform::kLocalizedDescriptionKey,
                            std::string("The data couldn\u2019t be written because it isn\u2019t in the correct format.")},
                           {platform::kLocalizedFailureReasonErrorKey, reason}});
}

// MARK: - Writing

// JSON string text; bytes that are not UTF-8 become U+FFFD, so the output always parses.
void recordsAppendString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char c = bytes[i];
        // ASCII bytes are handled alone and leave the loop body by the continue below, so the code
        // after this block sees only bytes from 0x80 up.
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0x0F]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
            ++i;
            continue;
        }
        // A length of 0 survives the tests below when the byte cannot start a sequence, such as a
        // stray continuation byte. The minimum is the smallest code point that needs this length;
        // it rules out overlong forms such as C0 80, which would decode to 0.
        std::size_t length = 0;
        std::uint32_t code = 0;
        std::uint32_t minimum = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2, code = c & 0x1F, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, code = c & 0x0F, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, code = c & 0x07, minimum = 0x10000;
        }
        // The length test must come before the loop, because the loop reads up to three bytes
        // ahead and a sequence cut off by the end of the text would be read past its end.
        bool valid = length != 0 && i + length <= size;
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) valid = false;
            // Each continuation byte adds six bits. For C3 A9 the lead byte leaves 3, and 3 << 6 |
            // 0x29 gives 0xE9.
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // Besides overlong forms this refuses code points above U+10FFFF and the surrogates D800
        // to DFFF, which UTF-8 does not encode.
        valid = valid && code >= minimum && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // Only one byte is skipped, so the bytes after a broken lead are examined afresh and
            // good text behind it survives. E2 82 followed by "A" becomes two replacement
            // characters and then "A".
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    out.push_back('"');
}

// The key is written without escaping, so it must be plain text with no quotes, backslashes or
// control characters; the callers pass literals. The first key of an object needs `first` set,
// otherwise the object would open with a comma.
void recordsAppendKey(std::string& out, std::string_view key, bool first = false) {
    if (!first) out.push_back(',');
    out.push_back('"');
    out.append(key);
    out += "\":";
}

// Writes a number independent of the locale. 32 characters hold any 64-bit integer and the
// shortest text of any double. The buffer has no terminating zero, so the end comes from the
// returned pointer. Infinities and NaN must be refused by the caller, since they would come out as
// words that are not JSON.
template <typename Number>
void recordsAppendNumber(std::string& out, Number value) {
    if constexpr (std::is_floating_point_v<Number>) {
        if (value == 0 && std::signbit(value)) {
            out += "-0.0"; // "-0" reads back as the integer 0
            return;
        }
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// The finite test has to precede the writing, because JSON has no text for an infinity or a NaN.
// `what` names the field in the error.
void recordsAppendReal(std::string& out, double value, const char* what) {
    if (!std::isfinite(value)) recordsInvalidValue(std::string("Unable to encode a non-finite number for ") + what + ".");
    recordsAppendNumber(out, value);
}

// The value stays a float on its way to the text. Widened to double first, 0.1f would be written
// as 0.10000000149011612 instead of 0.1.
void recordsAppendFloat(std::string& out, float value, const char* what) {
    if (!std::isfinite(value)) recordsInvalidValue(std::string("Unable to encode a non-finite number for ") + what + ".");
    recordsAppendNumber(out, value); // the shortest text that reads back as the same float
}

void recordsAppendBool(std::string& out, bool value) { out += value ? "true" : "false"; }

// Writes one preset as an object. The keys must match those recordsStrictPreset asks for: it
// requires each of them except pathOnDisk, so renaming or dropping one here makes newly written
// presets unreadable there. Throws when a parameter value or the tempo is not finite.
void recordsAppendPreset(std::string& out, const InstrumentPreset& preset) {
    out.push_back('{');
    recordsAppendKey(out, "uid", true);
    recordsAppendString(out, preset.uid);
    recordsAppendKey(out, "name");
    recordsAppendString(out, preset.name);
    recordsAppendKey(out, "position");
    recordsAppendNumber(out, preset.position);
    recordsAppendKey(out, "infoText");
    recordsAppendString(out, preset.infoText);
    recordsAppendKey(out, "modWheelDestination");
    recordsAppendNumber(out, preset.modWheelDestination.rawValue());
    recordsAppendKey(out, "isUser");
    recordsAppendBool(out, preset.isUser);
    recordsAppendKey(out, "keyboardOctave");
    recordsAppendNumber(out, preset.keyboardOctave);
    recordsAppendKey(out, "category");
    recordsAppendNumber(out, preset.category);
    recordsAppendKey(out, "bankNumber");
    recordsAppendNumber(out, preset.bankNumber);
    recordsAppendKey(out, "programChangeNumber");
    recordsAppendNumber(out, preset.programChangeNumber);
    // An unset path leaves the key out altogether; the strict reader takes a missing key and a
    // null alike as unset.
    if (preset.pathOnDisk) {
        recordsAppendKey(out, "pathOnDisk");
        recordsAppendString(out, *preset.pathOnDisk);
    }
    recordsAppendKey(out, "presetCategory");
    recordsAppendNumber(out, preset.presetCategory);
    recordsAppendKey(out, "version");
    recordsAppendString(out, preset.version);
    recordsAppendKey(out, "originalUid");
    recordsAppendString(out, preset.originalUid);
    recordsAppendKey(out, "parameterValues");
    out.push_back('[');
    bool first = true;
    // Pairs are written in list order, and repeated identifiers are written as often as they
    // occur, so reading back gives the same list.
    for (const ParameterValuePair& pair : preset.parameterValues) {
        if (!first) out.push_back(',');
        first = false;
        out += "{\"identifier\":";
        recordsAppendString(out, pair.identifier());
        out += ",\"value\":";
        recordsAppendFloat(out, pair.value(), "a parameter value");
        out.push_back('}');
    }
    out.push_back(']');
    recordsAppendKey(out, "seqTempo");
    recordsAppendReal(out, preset.seqTempo, "seqTempo");
    out.push_back('}');
}

// Shared by the single assignment, the array of assignments and the settings, so all three hold
// the same object form, which recordsStrictMIDICC reads back.
void recordsAppendMIDICC(std::string& out, const MIDICCDefinition& definition) {
    out.push_back('{');
    recordsAppendKey(out, "identifier", true);
    recordsAppendString(out, definition.identifier);
    recordsAppendKey(out, "ccs");
    out.push_back('[');
    for (std::size_t i = 0; i < definition.ccs.size(); ++i) {
        if (i > 0) out.push_back(',');
        recordsAppendNumber(out, static_cast<unsigned>(definition.ccs[i]));
    }
    out.push_back(']');
    recordsAppendKey(out, "displayName");
    recordsAppendString(out, definition.displayName);
    out.push_back('}');
}

// MARK: - Parsing

// Whether brackets nest deeper than `limit` outside strings.
bool recordsNestsTooDeep(std::string_view text, int limit) {
    // A flat scan with one counter, so deep nesting costs no stack here. With a limit of 2, "[[]]"
    // passes and "[[[" is refused at its third bracket.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Steps over the escaped character, so the quote in \" does not end the string and
                // brackets after it still count as text.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            // Surplus closing brackets may take the depth below zero. That does no harm to the
            // verdict on the text, as the parser rejects such text afterwards.
            --depth;
        }
    }
    return false;
}

// The parsed value, or a discarded one when the text is not one JSON value.
RecordsJson recordsParse(std::string_view text) {
    // Deeper than any record; refused before parsing so a hostile file cannot build a huge tree.
    if (recordsNestsTooDeep(text, InstrumentPreset::kMaxNesting)) return RecordsJson(RecordsJson::value_t::discarded);
    // The last argument turns exceptions off: a syntax error comes back as a discarded value,
    // which the callers have to test for.
    return RecordsJson::parse(text.begin(), text.end(), nullptr, false);
}

// An imported file's value when it is one JSON object.
std::optional<RecordsJson> recordsParseImport(std::string_view data) {
    // A discarded value is not an object either, so this one test covers broken JSON as well as
    // arrays, numbers and other valid JSON of the wrong kind.
    RecordsJson value = recordsParse(data);
    if (!value.is_object()) return std::nullopt;
    return value;
}

// Throws for text that is not JSON, but accepts any JSON value, a bare null or number included.
// The shape is checked afterwards, by RecordsStrictObject or by the array test in decodeArray.
RecordsJson recordsParseStrict(std::string_view text) {
    RecordsJson value = recordsParse(text);
    if (value.is_discarded()) recordsDecodingFailure("The given data was not valid JSON.");
    return value;
}

// MARK: - Number types: strict integers are JSON integers; the lenient readers also take an
// integral real in range

std::optional<std::int64_t> recordsStrictInteger(const RecordsJson& value) {
    // The parser keeps non-negative integers as unsigned 64-bit values. Without the range test
    // below, 9223372036854775808 would turn into a negative number; 9223372036854775807 is the
    // largest one read. A real such as 1.0 is refused even though it is integral.
    if (!value.is_number_integer()) return std::nullopt;
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return value.get<std::int64_t>();
}

// The lenient counterpart: 3.0 is read as 3, while 3.5 and text give nothing. An integer beyond
// the signed range is still refused, since integers go through the strict test.
std::optional<std::int64_t> recordsInteger(const RecordsJson& value) {
    if (value.is_number_integer()) return recordsStrictInteger(value);
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Integral and inside (-2^63, 2^63). A real's text below -2^63 (an integer too long for
        // 64 bits, -9223372036854775809, arrives as a real) rounds to -2^63 itself, so that double
        // is refused; -2^63 written as an integer is read.
        if (std::isfinite(number) && number == std::trunc(number) && number > -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            // Converting a double outside the range of the integer type is undefined behaviour, so
            // this cast depends on the bounds tested above.
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

// Takes JSON integers too, so a whole number need not carry a decimal point. Integers beyond 2^53
// may be rounded to the nearest double.
std::optional<double> recordsReal(const RecordsJson& value) {
    if (!value.is_number()) return std::nullopt;
    const double number = value.get<double>();
    if (!std::isfinite(number)) return std::nullopt; // 1e400 parses as infinity
    return number;
}

std::optional<float> recordsFloat(const RecordsJson& value) {
    const auto number = recordsReal(value);
    // Below FLT_MAX + half an ulp a number rounds to a finite float.
    static const double limit = std::ldexp(2.0 - std::ldexp(1.0, -24), 127);
    // The limit is (2 - 2^-24) * 2^127, halfway between FLT_MAX and 2^128. Exactly there the tie
    // rounds up to infinity, hence >= and not >. Very small numbers pass and may become 0.
    if (!number || std::fabs(*number) >= limit) return std::nullopt;
    return static_cast<float>(*number);
}

// The range is tested on the 64-bit number before narrowing; otherwise 256 would become 0.
// `strict` decides whether 64.0 counts as 64 or is refused.
std::optional<std::uint8_t> recordsByte(const RecordsJson& value, bool strict) {
    const auto number = strict ? recordsStrictInteger(value) : recordsInteger(value);
    if (!number || *number < 0 || *number > 255) return std::nullopt;
    return static_cast<std::uint8_t>(*number);
}

// MARK: - Strict reading

class RecordsStrictObject {
public:
    // Keeps a pointer into the parsed tree, not a copy, so the tree must outlive this object.
    // Because anything but an object throws here, the pointer is set in every constructed instance
    // and the readers need no null test. `where` appears in each error message.
    RecordsStrictObject(const RecordsJson& value, std::string where) : where_(std::move(where)) {
        if (!value.is_object()) recordsDecodingFailure("Expected an object for " + where_ + ".");
        object_ = &value;
    }

    // Returns null only for a missing key. A key whose value is JSON null gives a pointer to that
    // null, so optional fields must test for both.
    const RecordsJson* find(const char* key) const {
        const auto it = object_->find(key);
        return it == object_->end() ? nullptr : &*it;
    }
    // For keys that must be present. The reference points into the tree and lasts as long as the
    // tree does.
    const RecordsJson& require(const char* key) const {
        const RecordsJson* value = find(key);
        if (value == nullptr) recordsDecodingFailure("No value associated with key \"" + std::string(key) + "\" in " + where_ + ".");
        return *value;
    }
    // Also used for values of the right type but outside their range, so `expected` describes what
    // is accepted, such as "an integer 0…255". It never returns, which lets the readers
    // dereference their optionals after calling it.
    [[noreturn]] void mistyped(const char* key, const char* expected) const {
        recordsDecodingFailure("Expected " + std::string(expected) + " for key \"" + key + "\" in " + where_ + ".");
    }

    std::string text(const char* key) const {
        const RecordsJson& value = require(key);
        if (!value.is_string()) mistyped(key, "text");
        return value.get<std::string>();
    }
    bool boolean(const char* key) const {
        const RecordsJson& value = require(key);
        if (!value.is_boolean()) mistyped(key, "a Boolean");
        return value.get<bool>();
    }
    std::int64_t integer(const char* key) const {
        const auto number = recordsStrictInteger(require(key));
        if (!number) mistyped(key, "a 64-bit integer");
        return *number;
    }
    // Must accept integers as well: the writer gives a tempo of 120.0 the text "120", which the
    // parser reads back as an integer.
    double real(const char* key) const {
        const auto number = recordsReal(require(key));
        if (!number) mistyped(key, "a finite number");
        return *number;
    }
    float single(const char* key) const {
        const auto number = recordsFloat(require(key));
        if (!number) mistyped(key, "a number a 32-bit float holds");
        return *number;
    }
    // Only the array itself is checked; its elements are the caller's to check.
    const RecordsJson& array(const char* key) const {
        const RecordsJson& value = require(key);
        if (!value.is_array()) mistyped(key, "an array");
        return value;
    }

private:
    const RecordsJson* object_ = nullptr;
    std::string where_;
};

// Builds a preset from the tree or throws at the first bad field, so no half-read preset gets out.
// Keys it does not ask for are ignored. `where` says which preset is meant, for instance
// "presets[3]", and becomes part of each message.
InstrumentPreset recordsStrictPreset(const RecordsJson& value, const std::string& where) {
    const RecordsStrictObject object(value, where);
    InstrumentPreset preset(object.text("name"));
    // Replaces the uid the constructor has just made. originalUid is read from its own key further
    // down, so the two may differ.
    preset.uid = object.text("uid");
    preset.position = object.integer("position");
    preset.infoText = object.text("infoText");
    // A number that is no known destination is an error here; the lenient reader falls back to
    // vibrato instead.
    const auto destination = ModwheelDestination::fromRawValue(object.integer("modWheelDestination"));
    if (!destination) object.mistyped("modWheelDestination", "a mod-wheel destination 0\u20266");
    preset.modWheelDestination = *destination;
    preset.isUser = object.boolean("isUser");
    preset.keyboardOctave = object.integer("keyboardOctave");
    preset.category = object.integer("category");
    preset.bankNumber = object.integer("bankNumber");
    preset.programChangeNumber = object.integer("programChangeNumber");
    // Missing and null both leave the path unset, while any other type than text is refused.
    if (const RecordsJson* path = object.find("pathOnDisk"); path != nullptr && !path->is_null()) {
        if (!path->is_string()) object.mistyped("pathOnDisk", "text");
        preset.pathOnDisk = path->get<std::string>();
    }
    preset.presetCategory = object.integer("presetCategory");
    preset.version = object.text("version");
    preset.originalUid = object.text("originalUid");
    const RecordsJson& pairs = object.array("parameterValues");
    preset.parameterValues.reserve(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // The index goes into the message, so a bad value reads as "parameterValues[5] of
        // presets[3]".
        const RecordsStrictObject pair(pairs[i], "parameterValues[" + std::to_string(i) + "] of " + where);
        preset.parameterValues.emplace_back(pair.text("identifier"), pair.single("value"));
    }
    preset.seqTempo = object.real("seqTempo");
    return preset;
}

// Requires all three keys. An empty "ccs" array is accepted, and the controller numbers keep their
// order.
MIDICCDefinition recordsStrictMIDICC(const RecordsJson& value, const std::string& where) {
    const RecordsStrictObject object(value, where);
    MIDICCDefinition definition;
    definition.identifier = object.text("identifier");
    for (const RecordsJson& cc : object.array("ccs")) {
        // Strict, so 64.0 is refused along with -1 and 256. One bad number fails the whole
        // assignment.
        const auto number = recordsByte(cc, true);
        if (!number) object.mistyped("ccs", "controller numbers 0\u2026255");
        definition.ccs.push_back(*number);
    }
    definition.displayName = object.text("displayName");
    return definition;
}

// MARK: - Lenient reading

class RecordsLooseObject {
public:
    // A value that is not an object, a discarded one included, leaves the pointer null. Every
    // lookup then finds nothing and the fields keep what they held. The object points into the
    // tree, which must outlive it.
    explicit RecordsLooseObject(const RecordsJson& value) : object_(value.is_object() ? &value : nullptr) {}

    const RecordsJson* find(const char* key) const {
        if (object_ == nullptr) return nullptr;
        const auto it = object_->find(key);
        return it == object_->end() ? nullptr : &*it;
    }
    // The readers from here on change the field only when the key holds a usable value. The caller
    // therefore puts the default in the field first, and a missing or mistyped key leaves it there
    // without any error.
    void text(const char* key, std::string& field) const {
        if (const RecordsJson* value = find(key); value != nullptr && value->is_string()) field = value->get<std::string>();
    }
    void boolean(const char* key, bool& field) const {
        if (const RecordsJson* value = find(key); value != nullptr && value->is_boolean()) field = value->get<bool>();
    }
    void integer(const char* key, std::int64_t& field) const {
        // A value that is present but unusable, such as 3.5 or text, falls back to what the field
        // already holds.
        if (const RecordsJson* value = find(key)) field = recordsInteger(*value).value_or(field);
    }
    void real(const char* key, double& field) const {
        if (const RecordsJson* value = find(key)) field = recordsReal(*value).value_or(field);
    }
    void single(const char* key, float& field) const {
        if (const RecordsJson* value = find(key)) field = recordsFloat(*value).value_or(field);
    }
    // The array when every element is an object.
    const RecordsJson* arrayOfObjects(const char* key) const {
        // One element that is not an object rejects the whole list: [{}, 3] gives null. An empty
        // array is accepted and gives a pointer to it, so null means unusable and not empty.
        const RecordsJson* value = find(key);
        if (value == nullptr || !value->is_array()) return nullptr;
        for (const RecordsJson& element : *value) {
            if (!element.is_object()) return nullptr;
        }
        return value;
    }

private:
    const RecordsJson* object_;
};

// Starts from a complete default preset and overwrites what the input offers, so it gives a preset
// for any value, even a discarded one. With `freshUid` the uid made by the constructor stays,
// which gives a copy an identity of its own.
InstrumentPreset recordsLoosePreset(const RecordsJson& value, bool freshUid) {
    const RecordsLooseObject object(value);
    InstrumentPreset preset{std::string(InstrumentPreset::kDictionaryName)};
    if (const RecordsJson* uid = object.find("uid"); uid != nullptr && uid->is_string() && !freshUid) {
        preset.uid = uid->get<std::string>();
    }
    // Has to follow the choice of uid, because the constructor set originalUid to the uid it made.
    // An "originalUid" in the input is not consulted; both start out equal.
    preset.originalUid = preset.uid;
    object.text("name", preset.name);
    object.integer("position", preset.position);
    object.text("infoText", preset.infoText);
    // Two fallbacks apply: an integer that is no known destination selects vibrato, while a value
    // that is no integer leaves the destination as constructed.
    if (const RecordsJson* destination = object.find("modWheelDestination")) {
        if (const auto raw = recordsInteger(*destination)) {
            preset.modWheelDestination = ModwheelDestination::fromRawValue(*raw).value_or(ModwheelDestination::vibrato);
        }
    }
    object.boolean("isUser", preset.isUser);
    object.integer("keyboardOctave", preset.keyboardOctave);
    object.integer("bankNumber", preset.bankNumber);
    object.integer("programChangeNumber", preset.programChangeNumber);
    object.text("version", preset.version);
    if (const RecordsJson* path = object.find("pathOnDisk"); path != nullptr && path->is_string()) {
        preset.pathOnDisk = path->get<std::string>();
    }
    object.real("seqTempo", preset.seqTempo);
    object.integer("presetCategory", preset.presetCategory);
    // A list with any element that is not an object is skipped as a whole and the preset gets no
    // pairs from it.
    if (const RecordsJson* pairs = object.arrayOfObjects("parameterValues")) {
        preset.parameterValues.reserve(pairs->size());
        for (const RecordsJson& element : *pairs) {
            const RecordsLooseObject pair(element);
            // These defaults stand for a missing or mistyped part. The pair is added all the same,
            // with an empty identifier or the value 0, so the list keeps its length and order.
            std::string identifier;
            float number = 0.0f;
            pair.text("identifier", identifier);
            pair.single("value", number);
            preset.parameterValues.emplace_back(std::move(identifier), number);
        }
    }
    return preset;
}

// canDelete is read (it must be a Boolean all the same) only when keepCanDelete is set.
std::optional<PresetBank> recordsLooseBank(const RecordsJson& value, bool keepCanDelete = false) {
    // The name, the list of preset objects and canDelete decide whether there is a bank at all.
    // The bank number and uuid may be missing or unusable without costing the bank, and each
    // preset falls back to defaults field by field.
    const RecordsLooseObject object(value);
    const RecordsJson* name = object.find("name");
    const RecordsJson* presets = object.arrayOfObjects("presets");
    const RecordsJson* canDelete = object.find("canDelete");
    if (name == nullptr || !name->is_string() || presets == nullptr || canDelete == nullptr || !canDelete->is_boolean()) {
        return std::nullopt;
    }
    std::optional<std::uint8_t> number;
    // Lenient: 2.0 counts as 2, while 300 or a text leaves the bank without a number.
    if (const RecordsJson* raw = object.find("midiBankChangeNumber")) number = recordsByte(*raw, false);
    std::vector<InstrumentPreset> list;
    list.reserve(presets->size());
    for (const RecordsJson& element : *presets) list.push_back(recordsLoosePreset(element, false));
    // Stays empty when the uuid is missing or malformed. The bank's constructor then makes a new
    // one, so reading the same text twice gives banks with different uuids.
    std::optional<std::string> uuid;
    if (const RecordsJson* raw = object.find("uuid"); raw != nullptr && raw->is_string()) {
        uuid = kx::canonicalUUID(raw->get_ref<const std::string&>());
    }
    // Unless the caller asks to keep the flag, the bank gets false even where the text says true.
    return PresetBank(std::move(uuid), name->get<std::string>(), std::move(list), number,
                      keepCanDelete && canDelete->get<bool>());
}

} // namespace

// MARK: - InstrumentPreset

InstrumentPreset::InstrumentPreset(std::string presetName)
    : uid(platform::makeUUID()), name(std::move(presetName)), version(versionText()), originalUid(uid) {}

// Makes a new preset out of current values. The constructor supplies a new uid, an originalUid
// equal to it and the version text; the fields not passed in keep their defaults. The pairs are
// copied, so later changes to `sources` do not reach the preset.
InstrumentPreset InstrumentPreset::snapshot(std::string name, const std::vector<ParameterValuePair>& sources,
                                            std::string infoText, ModwheelDestination modWheelDestination,
                                            std::int64_t bankNumber, std::int64_t programChangeNumber, double seqTempo,
                                            std::int64_t presetCategory, std::int64_t keyboardOctave) {
    InstrumentPreset preset(std::move(name));
    preset.infoText = std::move(infoText);
    preset.modWheelDestination = modWheelDestination;
    preset.bankNumber = bankNumber;
    preset.programChangeNumber = programChangeNumber;
    preset.seqTempo = seqTempo;
    preset.presetCategory = presetCategory;
    preset.keyboardOctave = keyboardOctave;
    preset.parameterValues = sources;
    return preset;
}

// The dictionary holds values of any type. The pointer form of any_cast gives null for one that is
// not a string, where the reference form would throw, so a missing and a mistyped entry both end
// at the fallback text.
std::string InstrumentPreset::versionText() {
    const platform::UserInfo info = platform::Bundle::main().infoDictionary();
    if (const auto it = info.find("CFBundleVersion"); it != info.end()) {
        if (const auto* text = std::any_cast<std::string>(&it->second)) return *text;
    }
    return "unknown version";
}

std::string InstrumentPreset::encode() const {
    std::string out;
    // Only an estimate to save reallocations, at 48 characters a pair; longer output still grows
    // the string as needed.
    out.reserve(400 + parameterValues.size() * 48);
    recordsAppendPreset(out, *this);
    return out;
}

// The strict way in: throws platform::Error for broken JSON, a missing required key or a wrong
// type. PresetFromDictionary is the forgiving one.
InstrumentPreset InstrumentPreset::decode(std::string_view json) {
    return recordsStrictPreset(recordsParseStrict(json), "the preset");
}

// Turns the error for a non-finite value into an empty result, so callers need no handler for it.
// The text is also parsed again before it is handed out, which confirms that recordsParse accepts
// it.
std::optional<std::string> InstrumentPreset::dictionaryRepresentation() const {
    try {
        std::string text = encode();
        if (!recordsParse(text).is_object()) return std::nullopt;
        return text;
    } catch (const platform::Error&) {
        return std::nullopt;
    }
}

// Has no failure result: text that is not JSON, or not an object, gives a preset made only of
// defaults. Callers who must tell bad input apart need PresetFromJSONData or decode.
InstrumentPreset kx::PresetFromDictionary(std::string_view dictionary, bool freshUid) {
    return recordsLoosePreset(recordsParse(dictionary), freshUid);
}

// Empty only when the data is not one JSON object. An object with none of the known keys, such as
// {}, still gives a default preset.
std::optional<InstrumentPreset> kx::PresetFromJSONData(std::string_view data) {
    const std::optional<RecordsJson> value = recordsParseImport(data);
    if (!value) return std::nullopt;
    return recordsLoosePreset(*value, false);
}

// MARK: - PresetBank

PresetBank::PresetBank(std::optional<std::string> uuid, std::string name, std::vector<InstrumentPreset> presets,
                       std::optional<std::uint8_t> midiBankChangeNumber, bool canDelete)
    // Only a valid UUID is kept (in upper case): a bank file with another text would never load.
    : uuid_(uuid ? kx::canonicalUUID(*uuid).value_or(platform::makeUUID()) : platform::makeUUID()),
      name_(std::move(name)), presets_(std::move(presets)),
      midiBankChangeNumber_(midiBankChangeNumber), canDelete_(canDelete) {}

// Text that is not an object fails at the missing name, so no separate test is needed. The
// resulting bank has canDelete false whatever the text says, though the key must be present and
// Boolean.
std::optional<PresetBank> PresetBank::fromDictionary(std::string_view dictionary) {
    return recordsLooseBank(recordsParse(dictionary));
}

std::optional<PresetBank> PresetBank::fromJSONData(std::string_view data) {
    const std::optional<RecordsJson> value = recordsParseImport(data);
    if (!value) return std::nullopt;
    return recordsLooseBank(*value);
}

// Differs from fromJSONData in one point: the bank keeps the canDelete flag from its text, where
// an imported one has it cleared.
std::optional<PresetBank> PresetBank::fromStoredData(std::string_view data) {
    const RecordsJson value = recordsParse(data);
    if (!value.is_object()) return std::nullopt;
    return recordsLooseBank(value, true);
}

// Gives the uids in bank order, one for each preset, repeated ones included.
std::vector<std::string> PresetBank::presetUIDs() const {
    std::vector<std::string> uids;
    uids.reserve(presets_.size());
    for (const InstrumentPreset& preset : presets_) uids.push_back(preset.uid);
    return uids;
}

// Matches by uid alone, so a preset edited since it was read is still found. At most the first
// match goes. Later presets move down one index, but their stored `position` is left as it was.
// False means nothing matched and the bank is unchanged.
bool PresetBank::remove(const InstrumentPreset& preset) {
    const auto it = std::find_if(presets_.begin(), presets_.end(),
                                 [&](const InstrumentPreset& held) { return held.uid == preset.uid; });
    if (it == presets_.end()) return false;
    presets_.erase(it);
    return true;
}

std::string PresetBank::encode() const {
    std::string out;
    // Counts the pairs first, because they make up most of a large bank's text and one reservation
    // then covers the presets together.
    std::size_t pairs = 0;
    for (const InstrumentPreset& preset : presets_) pairs += preset.parameterValues.size();
    out.reserve(128 + presets_.size() * 400 + pairs * 48);
    out.push_back('{');
    recordsAppendKey(out, "uuid", true);
    recordsAppendString(out, uuid_);
    recordsAppendKey(out, "name");
    recordsAppendString(out, name_);
    recordsAppendKey(out, "presets");
    out.push_back('[');
    for (std::size_t i = 0; i < presets_.size(); ++i) {
        if (i > 0) out.push_back(',');
        recordsAppendPreset(out, presets_[i]);
    }
    out.push_back(']');
    // A bank without a number leaves the key out, and decode reads the missing key as no number.
    if (midiBankChangeNumber_) {
        recordsAppendKey(out, "midiBankChangeNumber");
        recordsAppendNumber(out, static_cast<unsigned>(*midiBankChangeNumber_));
    }
    recordsAppendKey(out, "canDelete");
    recordsAppendBool(out, canDelete_);
    out.push_back('}');
    return out;
}

// The strict way in, for text that encode has written. Any bad field in any preset fails the whole
// bank.
PresetBank PresetBank::decode(std::string_view json) {
    const RecordsJson value = recordsParseStrict(json);
    const RecordsStrictObject object(value, "the bank");
    // Must be checked before constructing: the constructor would quietly replace a malformed uuid
    // with a new one and the bank would lose its identity. Here it throws instead. Lower-case
    // digits are accepted and raised to upper case.
    auto uuid = kx::canonicalUUID(object.text("uuid"));
    if (!uuid) object.mistyped("uuid", "a UUID text");
    std::string name = object.text("name");
    const RecordsJson& list = object.array("presets");
    std::vector<InstrumentPreset> presets;
    presets.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        presets.push_back(recordsStrictPreset(list[i], "presets[" + std::to_string(i) + "]"));
    }
    std::optional<std::uint8_t> number;
    // Missing or null means no number. Unlike in the lenient reader, an unusable value is an error
    // and 2.0 does not count as 2.
    if (const RecordsJson* raw = object.find("midiBankChangeNumber"); raw != nullptr && !raw->is_null()) {
        number = recordsByte(*raw, true);
        if (!number) object.mistyped("midiBankChangeNumber", "an integer 0\u2026255");
    }
    const bool canDelete = object.boolean("canDelete");
    return PresetBank(std::move(uuid), std::move(name), std::move(presets), number, canDelete);
}

// Accepts 32 hexadecimal digits with hyphens at indexes 8, 13, 18 and 23, and returns them in
// upper case so that equal UUIDs compare equal as text. The version and variant digits are not
// examined, and braces or surrounding spaces fail the length test.
std::optional<std::string> kx::canonicalUUID(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string canonical(text);
    for (std::size_t i = 0; i < canonical.size(); ++i) {
        char& c = canonical[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
        } else if (c >= 'a' && c <= 'f') {
            // Shifts by the distance between the cases: 'c' is 2 past 'a' and becomes 'C'.
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return std::nullopt;
        }
    }
    return canonical;
}

// A bank without a number sorts as 0. The sort is stable, so banks with equal keys keep their
// order: numbers 2, none, 0 become none, 0, 2.
void kx::sortByMIDIBankNumber(std::vector<PresetBank>& banks) {
    std::stable_sort(banks.begin(), banks.end(), [](const PresetBank& a, const PresetBank& b) {
        return a.midiBankChangeNumber().value_or(0) < b.midiBankChangeNumber().value_or(0);
    });
}

// Wraps an index into 0…count-1 in both directions. In C++ the remainder takes the sign of the
// dividend, so -1 % 5 is -1 and needs the count added to give 4; 7 in 5 gives 2. A count of 0 or
// less returns 0, which avoids a division by zero but is no usable index into an empty list.
std::int64_t kx::positiveModulo(std::int64_t index, std::int64_t count) {
    if (count <= 0) return 0;
    const std::int64_t remainder = index % count;
    return remainder < 0 ? remainder + count : remainder;
}

// MARK: - MIDICCDefinition

std::string MIDICCDefinition::encode() const {
    std::string out;
    recordsAppendMIDICC(out, *this);
    return out;
}

MIDICCDefinition MIDICCDefinition::decode(std::string_view json) {
    return recordsStrictMIDICC(recordsParseStrict(json), "the MIDI assignment");
}

// No definitions give "[]", which decodeArray reads back as an empty list.
std::string MIDICCDefinition::encodeArray(const std::vector<MIDICCDefinition>& definitions) {
    std::string out = "[";
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        if (i > 0) out.push_back(',');
        recordsAppendMIDICC(out, definitions[i]);
    }
    out.push_back(']');
    return out;
}

// All or nothing: the first bad element throws, with its index in the message, and no partial list
// is returned.
std::vector<MIDICCDefinition> MIDICCDefinition::decodeArray(std::string_view json) {
    const RecordsJson value = recordsParseStrict(json);
    if (!value.is_array()) recordsDecodingFailure("Expected an array of MIDI assignments.");
    std::vector<MIDICCDefinition> definitions;
    definitions.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        definitions.push_back(recordsStrictMIDICC(value[i], "element " + std::to_string(i)));
    }
    return definitions;
}

// MARK: - AppSetting

std::string AppSetting::encode() const {
    std::string out;
    out.push_back('{');
    recordsAppendKey(out, "settingID", true);
    recordsAppendString(out, settingID);
    // The three helpers each write a comma, the key and a value of one type. They can serve only
    // after settingID, which opens the object without a comma.
    const auto boolean = [&out](std::string_view key, bool value) {
        recordsAppendKey(out, key);
        recordsAppendBool(out, value);
    };
    const auto integer = [&out](std::string_view key, std::int64_t value) {
        recordsAppendKey(out, key);
        recordsAppendNumber(out, value);
    };
    const auto text = [&out](std::string_view key, const std::string& value) {
        recordsAppendKey(out, key);
        recordsAppendString(out, value);
    };
    boolean("firstRun", firstRun);
    boolean("isPreRelease", isPreRelease);
    boolean("signedMailingList", signedMailingList);
    boolean("backgroundAudioOn", backgroundAudioOn);
    integer("midiChannel", midiChannel);
    boolean("omniMode", omniMode);
    boolean("pushNotifications", pushNotifications);
    text("userEmail", userEmail);
    boolean("bonusPresets", bonusPresets);
    integer("bufferLengthRawValue", bufferLengthRawValue);
    // The fractional fields are written without a helper because their writers need the name a
    // second time, for the error message.
    recordsAppendKey(out, "pitchBendUpperSemitones");
    recordsAppendFloat(out, pitchBendUpperSemitones, "pitchBendUpperSemitones");
    recordsAppendKey(out, "pitchBendLowerSemitones");
    recordsAppendFloat(out, pitchBendLowerSemitones, "pitchBendLowerSemitones");
    boolean("isEasterEggUnlocked", isEasterEggUnlocked);
    integer("velocitySetting", velocitySetting);
    recordsAppendKey(out, "velocityTaper");
    recordsAppendReal(out, velocityTaper, "velocityTaper");
    integer("launches", launches);
    integer("numberOfTipsShown", numberOfTipsShown);
    boolean("loadTempoWithPreset", loadTempoWithPreset);
    boolean("isHeroAnimation", isHeroAnimation);
    recordsAppendKey(out, "deletedPresetBankIDs");
    out.push_back('[');
    bool first = true;
    for (const std::string& id : deletedPresetBankIDs) {
        if (!first) out.push_back(',');
        first = false;
        recordsAppendString(out, id);
    }
    out.push_back(']');
    boolean("platinum", platinum);
    integer("labelMode", labelMode);
    integer("octaveRange", octaveRange);
    boolean("darkMode", darkMode);
    integer("velocity", velocity);
    integer("currentBankIndex", currentBankIndex);
    integer("currentPresetIndex", currentPresetIndex);
    text("currentPresetUID", currentPresetUID);
    boolean("firstRunAsAUv3", firstRunAsAUv3);
    boolean("shouldReplaceBetaBanks", shouldReplaceBetaBanks);
    recordsAppendKey(out, "midiCCs");
    out.push_back('[');
    for (std::size_t i = 0; i < midiCCs.size(); ++i) {
        if (i > 0) out.push_back(',');
        recordsAppendMIDICC(out, midiCCs[i]);
    }
    out.push_back(']');
    out.push_back('}');
    return out;
}

// Every key is required, so settings text that lacks even one is refused as a whole. A field added
// here must be written by encode too, and text saved without it will no longer decode.
AppSetting AppSetting::decode(std::string_view json) {
    const RecordsJson value = recordsParseStrict(json);
    const RecordsStrictObject object(value, "the settings");
    AppSetting setting;
    setting.settingID = object.text("settingID");
    setting.firstRun = object.boolean("firstRun");
    setting.isPreRelease = object.boolean("isPreRelease");
    setting.signedMailingList = object.boolean("signedMailingList");
    setting.backgroundAudioOn = object.boolean("backgroundAudioOn");
    setting.midiChannel = object.integer("midiChannel");
    setting.omniMode = object.boolean("omniMode");
    setting.pushNotifications = object.boolean("pushNotifications");
    setting.userEmail = object.text("userEmail");
    setting.bonusPresets = object.boolean("bonusPresets");
    setting.bufferLengthRawValue = object.integer("bufferLengthRawValue");
    setting.pitchBendUpperSemitones = object.single("pitchBendUpperSemitones");
    setting.pitchBendLowerSemitones = object.single("pitchBendLowerSemitones");
    setting.isEasterEggUnlocked = object.boolean("isEasterEggUnlocked");
    setting.velocitySetting = object.integer("velocitySetting");
    setting.velocityTaper = object.real("velocityTaper");
    setting.launches = object.integer("launches");
    setting.numberOfTipsShown = object.integer("numberOfTipsShown");
    setting.loadTempoWithPreset = object.boolean("loadTempoWithPreset");
    setting.isHeroAnimation = object.boolean("isHeroAnimation");
    for (const RecordsJson& id : object.array("deletedPresetBankIDs")) {
        // One element that is not text fails the whole settings record; it is not skipped.
        if (!id.is_string()) object.mistyped("deletedPresetBankIDs", "an array of text");
        setting.deletedPresetBankIDs.insert(id.get<std::string>());
    }
    setting.platinum = object.boolean("platinum");
    setting.labelMode = object.integer("labelMode");
    setting.octaveRange = object.integer("octaveRange");
    setting.darkMode = object.boolean("darkMode");
    setting.velocity = object.integer("velocity");
    setting.currentBankIndex = object.integer("currentBankIndex");
    setting.currentPresetIndex = object.integer("currentPresetIndex");
    setting.currentPresetUID = object.text("currentPresetUID");
    setting.firstRunAsAUv3 = object.boolean("firstRunAsAUv3");
    setting.shouldReplaceBetaBanks = object.boolean("shouldReplaceBetaBanks");
    const RecordsJson& entries = object.array("midiCCs");
    // The index names the entry in the error, for instance key "ccs" in midiCCs[2].
    for (std::size_t i = 0; i < entries.size(); ++i) {
        setting.midiCCs.push_back(recordsStrictMIDICC(entries[i], "midiCCs[" + std::to_string(i) + "]"));
    }
    return setting;
}

/*
 * Keeps named sets of key-value settings in memory and mirrors each in a JSON file. Every access
 * first makes sure that the file for the current path is loaded; the typed getters then convert a
 * copy of the stored value. Each change rewrites the whole file at once, and a failed write leaves
 * dirty_ set so that synchronize() writes again instead of reloading. mutex_ guards the values and
 * the load state: ensureLoaded(), load() and write() do not lock, so their callers must hold it.
 */
#include "Platform/Foundation/Defaults.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/JsonStore.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"

namespace platform {

namespace {

using Json = nlohmann::json;

// Deeper values are not read (the conversions below recurse).
constexpr int kMaxNesting = 64;
// JSON has no byte type, so data is stored as an object with this single key and a base64 string.
// An object with further keys is read as an ordinary dictionary.
constexpr const char* kDataKey = "$data";

const Log& defaultsLog() {
    static const Log log(TW_DOMAIN_PREFIX, "defaults");
    return log;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and emits four 6-bit digits, with '=' for digits that have no
// input byte. The bytes 4D 61 become "TWE=".
std::string base64Encode(const PropertyList::Data& data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::uint32_t b0 = data[i];
        const std::uint32_t b1 = i + 1 < data.size() ? data[i + 1] : 0;
        const std::uint32_t b2 = i + 2 < data.size() ? data[i + 2] : 0;
        const std::uint32_t triple = b0 << 16 | b1 << 8 | b2;
        out.push_back(kBase64[triple >> 18 & 63]);
        out.push_back(kBase64[triple >> 12 & 63]);
        out.push_back(i + 1 < data.size() ? kBase64[triple >> 6 & 63] : '=');
        out.push_back(i + 2 < data.size() ? kBase64[triple & 63] : '=');
    }
    return out;
}

// Strict: the length must be a multiple of four, and line breaks or other characters outside the
// alphabet make the whole text invalid. Empty text gives empty data.
std::optional<PropertyList::Data> base64Decode(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    PropertyList::Data out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t triple = 0;
        int padding = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            std::uint32_t sextet = 0;
            // Padding counts only in the last two places of the last group. Elsewhere '=' goes to
            // the alphabet lookup and fails there.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++padding;
            } else {
                // A digit after padding is refused, as in "TW=E".
                if (padding > 0) return std::nullopt;
                // The length of 64 leaves out the terminating zero, so a zero character in the
                // text is not taken for a digit.
                const char* found = std::char_traits<char>::find(kBase64, 64, c);
                if (found == nullptr) return std::nullopt;
                sextet = static_cast<std::uint32_t>(found - kBase64);
            }
            triple = triple << 6 | sextet;
        }
        out.push_back(static_cast<std::uint8_t>(triple >> 16));
        // "TWE=" gives the triple 4D6100 with one padding character, so 4D and 61 are kept and the
        // last byte is left out.
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(triple >> 8 & 0xFF));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(triple & 0xFF));
    }
    return out;
}

Json toJson(const PropertyList& value) {
    switch (value.kind()) {
    case PropertyList::Kind::Dictionary: {
        Json object = Json::object();
        for (const auto& [key, item] : *value.dictionary()) object[key] = toJson(item);
        return object;
    }
    case PropertyList::Kind::Array: {
        Json array = Json::array();
        for (const auto& item : *value.array()) array.push_back(toJson(item));
        return array;
    }
    case PropertyList::Kind::Integer: return *value.integer();
    case PropertyList::Kind::Real: return *value.real();
    case PropertyList::Kind::Boolean: return *value.boolean();
    case PropertyList::Kind::String: return *value.string();
    // The inner braces are a pair whose first part is a string, which the library turns into an
    // object with one entry.
    case PropertyList::Kind::Data: return Json{{kDataKey, base64Encode(*value.data())}};
    }
    return nullptr;
}

// Nothing for null and for a value holding a non-finite real (which PropertyList cannot hold
// from JSON anyway) or a malformed data entry.
std::optional<PropertyList> fromJson(const Json& json) {
    switch (json.type()) {
    case Json::value_t::object: {
        if (json.size() == 1 && json.contains(kDataKey) && json[kDataKey].is_string()) {
            auto data = base64Decode(json[kDataKey].get<std::string>());
            if (!data) return std::nullopt;
            return PropertyList(std::move(*data));
        }
        PropertyList::Dictionary dictionary;
        for (const auto& [key, item] : json.items()) {
            // An entry that cannot be converted is left out and its siblings stay: {"a": 1, "b":
            // null} becomes a dictionary with only "a".
            if (auto converted = fromJson(item)) dictionary.emplace(key, std::move(*converted));
        }
        return PropertyList(std::move(dictionary));
    }
    case Json::value_t::array: {
        PropertyList::Array array;
        for (const auto& item : json) {
            // Left-out items close the gap, so [1, null, 2] becomes [1, 2] and later indexes
            // shift.
            if (auto converted = fromJson(item)) array.push_back(std::move(*converted));
        }
        return PropertyList(std::move(array));
    }
    case Json::value_t::boolean: return PropertyList(json.get<bool>());
    case Json::value_t::number_integer: return PropertyList(json.get<std::int64_t>());
    // The parser reports integers without a minus sign as unsigned, so a plain 5 arrives here.
    // Values above the signed 64-bit maximum, such as 9223372036854775808, become reals and may
    // lose precision.
    case Json::value_t::number_unsigned: {
        const auto value = json.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return PropertyList(static_cast<double>(value));
        return PropertyList(static_cast<std::int64_t>(value));
    }
    case Json::value_t::number_float: return PropertyList(json.get<double>());
    case Json::value_t::string: return PropertyList(json.get<std::string>());
    default: return std::nullopt;
    }
}

// The JSON writer turns NaN and infinity into null, which fromJson drops, so such a value would
// vanish on the next load. set() uses this check to refuse it beforehand.
bool holdsNonFinite(const PropertyList& value) {
    if (auto real = value.real()) return !std::isfinite(*real);
    if (const auto* dictionary = value.dictionary()) {
        for (const auto& entry : *dictionary)
            if (holdsNonFinite(entry.second)) return true;
    }
    if (const auto* array = value.array()) {
        for (const auto& item : *array)
            if (holdsNonFinite(item)) return true;
    }
    return false;
}

// Counts container levels: a plain value is 0, an empty array 1, and [[1]] 2.
int nesting(const PropertyList& value) {
    int deepest = 0;
    if (const auto* dictionary = value.dictionary()) {
        for (const auto& entry : *dictionary) deepest = std::max(deepest, nesting(entry.second));
        return deepest + 1;
    }
    if (const auto* array = value.array()) {
        for (const auto& item : *array) deepest = std::max(deepest, nesting(item));
        return deepest + 1;
    }
    return 0;
}

std::string errorText(const std::exception& error) {
    if (const auto* platformError = dynamic_cast<const Error*>(&error)) return platformError->localizedDescription();
    return error.what();
}

} // namespace

Defaults& Defaults::standard() {
    // Never deleted, so code that runs while the process exits can still use it.
    static Defaults* const instance = new Defaults("");
    return *instance;
}

// Returns null for an empty name or one that Paths::joinName does not accept. The map hands out
// the same object for the same name, so all users of a suite share one mutex and one set of values
// instead of overwriting each other's file.
std::shared_ptr<Defaults> Defaults::suite(std::string_view name) {
    if (name.empty() || !Paths::joinName("/", name)) return nullptr;
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<Defaults>, std::less<>> suites;
    std::lock_guard lock(mutex);
    auto found = suites.find(name);
    if (found != suites.end()) return found->second;
    auto made = std::make_shared<Defaults>(std::string(name));
    suites.emplace(std::string(name), made);
    return made;
}

Defaults::Defaults(std::string name) : name_(std::move(name)) {}

// The path is worked out on each call, so when it changes, the values of the other file replace
// those in memory.
void Defaults::ensureLoaded() {
    const std::string file = Paths::userDefaultsFile(name_).string();
    if (!loaded_ || file != loadedFile_) load(file);
}

void Defaults::load(const std::string& file) {
    // Set before reading, so a missing or unreadable file counts as loaded and empty, and the
    // getters do not try it again on each call.
    loaded_ = true;
    loadedFile_ = file;
    dirty_ = false;
    values_.clear();
    const std::filesystem::path path(file);
    const std::string relative = path.filename().string();
    const std::filesystem::path folder = path.parent_path();
    if (!JsonStore::exists(folder, relative)) return;
    std::string text;
    try {
        text = JsonStore::retrieve(folder, relative, kFileLimit);
    } catch (const std::exception& error) {
        defaultsLog().write(LogType::Error, "Could not read the defaults in " + file + ": " + errorText(error));
        return;
    }
    bool tooDeep = false;
    // Returning false only makes the parser leave out that part, so tooDeep records it and the
    // whole file is refused below.
    const auto limitNesting = [&tooDeep](int depth, Json::parse_event_t, Json&) {
        if (depth <= kMaxNesting) return true;
        tooDeep = true;
        return false;
    };
    // The last argument turns exceptions off; a syntax error yields a discarded value, which the
    // next test catches.
    const Json json = Json::parse(text, limitNesting, false);
    if (tooDeep || json.is_discarded() || !json.is_object()) {
        defaultsLog().write(LogType::Error, "The defaults in " + file + " are not a JSON object; starting empty");
        return;
    }
    // The dictionary test matters even for an object, since one holding only a data entry converts
    // to data; the values then stay empty.
    if (auto converted = fromJson(json); converted && converted->dictionary())
        values_ = std::move(*converted->dictionary());
}

bool Defaults::write() {
    const std::filesystem::path path(loadedFile_);
    try {
        // The conversion to text is inside the try as well, because dump throws on strings that
        // are not valid UTF-8.
        JsonStore::save(path.parent_path(), path.filename().string(), toJson(PropertyList(values_)).dump(2) + "\n");
        dirty_ = false;
        return true;
    } catch (const std::exception& error) {
        // The change stays in memory, so getters return the new value although the caller was told
        // false.
        dirty_ = true;
        defaultsLog().write(LogType::Error, "Could not write the defaults in " + loadedFile_ + ": " + errorText(error));
        return false;
    }
}

// Returns a copy, which the caller can use after the lock is released.
std::optional<PropertyList> Defaults::object(const std::string& key) {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

bool Defaults::boolForKey(const std::string& key) {
    const auto value = object(key);
    if (!value) return false;
    if (auto flag = value->boolean()) return *flag;
    if (auto number = value->number()) return *number != 0;
    // The comparison is exact: "yes" or "True" count as false.
    if (const auto* text = value->string()) return *text == "true" || *text == "YES" || *text == "1";
    return false;
}

std::int64_t Defaults::integerForKey(const std::string& key) {
    const auto value = object(key);
    if (!value) return 0;
    if (auto integer = value->integer()) return *integer;
    if (auto real = value->real()) {
        // NaN must be handled first, since clamp would pass it through and converting it to an
        // integer is undefined.
        if (std::isnan(*real)) return 0;
        constexpr double lo = static_cast<double>(std::numeric_limits<std::int64_t>::min());
        constexpr double hi = 9223372036854774784.0; // the largest double below 2^63
        // The cast cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. Clamping comes first
        // because casting a double outside the range is undefined; 1e300 ends as hi. The integer
        // maximum cannot serve as hi, as it rounds up to 2^63 when made a double.
        return static_cast<std::int64_t>(std::clamp(*real, lo, hi));
    }
    if (auto flag = value->boolean()) return *flag ? 1 : 0;
    return 0;
}

// A missing key gives 0, just as a stored 0 does; object() tells them apart.
double Defaults::doubleForKey(const std::string& key) {
    const auto value = object(key);
    if (!value) return 0;
    if (auto number = value->number()) return *number;
    if (auto flag = value->boolean()) return *flag ? 1 : 0;
    return 0;
}

std::optional<std::string> Defaults::stringForKey(const std::string& key) {
    const auto value = object(key);
    if (!value || value->string() == nullptr) return std::nullopt;
    return *value->string();
}

bool Defaults::set(const std::string& key, PropertyList value) {
    // The dictionary that holds all values adds one level, so a value itself may nest at most 63
    // deep. A refused value changes neither memory nor file.
    if (holdsNonFinite(value) || nesting(value) >= kMaxNesting) return false;
    std::lock_guard lock(mutex_);
    ensureLoaded();
    values_.insert_or_assign(key, std::move(value));
    return write();
}

// Removing a key that is not there still writes the file, and the result tells whether that write
// succeeded.
bool Defaults::removeObject(const std::string& key) {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    values_.erase(key);
    return write();
}

bool Defaults::synchronize() {
    std::lock_guard lock(mutex_);
    const std::string file = Paths::userDefaultsFile(name_).string();
    // Unsaved changes are written only to the file they were loaded for; otherwise the file is
    // read afresh, which picks up changes made to it from outside. True from that path does not
    // mean that the file was readable.
    if (loaded_ && dirty_ && file == loadedFile_) return write();
    load(file);
    return true;
}

PropertyList::Dictionary Defaults::dictionaryRepresentation() {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    return values_;
}

} // namespace platform

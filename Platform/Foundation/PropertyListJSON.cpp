/*
 * Converts between JSON text and property lists by way of nlohmann::json. Reading goes through
 * three gates in order: the byte length, a flat scan that measures nesting and counts values, then
 * the parser, whose tree is turned into a PropertyList recursively. Writing builds a JSON tree
 * from the value and dumps it on one line. The round trip is not exact: data comes back as an
 * array of integers, and a real that is not finite is lost.
 */
#include "Platform/Foundation/PropertyListJSON.hpp"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace platform {

// Named, not anonymous: unity batches join this file with others.
namespace property_list_json {

using Json = nlohmann::json;

// After an early stop these are partial figures, good only for showing that a limit was passed.
struct TextShape {
    int deepest = 0;
    /// Values started: every object, array and member or element after a comma, and the top.
    std::size_t values = 1;
};

// The deepest nesting of arrays and objects in the text and a count of its values, read outside
// strings; stops early once past either limit.
TextShape textShape(std::string_view text, int nestingLimit, std::size_t valueLimit) {
    TextShape shape;
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is skipped whatever it is, so an escaped quote does
            // not end the string and brackets or commas after it stay uncounted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            // A bracket counts as one value, standing for the first member inside it; commas add
            // the rest. "[1,2]" gives 1 + 1 + 1 = 3: the array and its two numbers. An empty "[]"
            // gives 2, so the count can run high but not low for valid JSON.
            ++shape.values;
            if (++depth > shape.deepest) shape.deepest = depth;
            if (shape.deepest > nestingLimit) return shape;
            break;
        case ']':
        case '}':
            // A stray closing bracket must not push the depth below zero, which would hide later
            // nesting; the parser rejects such text afterwards.
            if (depth > 0) --depth;
            break;
        case ',':
            if (++shape.values > valueLimit) return shape;
            break;
        default: break;
        }
    }
    return shape;
}

// The depth is bounded by the check before parsing. Null (and any kind without a form) reads as
// missing: nothing for the value itself, left out of its object or array.
std::optional<PropertyList> fromJson(const Json& json) {
    switch (json.type()) {
    case Json::value_t::object: {
        PropertyList::Dictionary dictionary;
        for (const auto& [key, item] : json.items()) {
            // A null member vanishes with its key: {"a":null,"b":1} becomes a dictionary holding
            // only b.
            if (auto value = fromJson(item)) dictionary.insert_or_assign(key, std::move(*value));
        }
        return PropertyList(std::move(dictionary));
    }
    case Json::value_t::array: {
        PropertyList::Array array;
        array.reserve(json.size());
        for (const Json& item : json) {
            // Skipped nulls close the gap, so later elements move down: [1,null,2] becomes two
            // elements, with 2 at index 1.
            if (auto value = fromJson(item)) array.push_back(std::move(*value));
        }
        return PropertyList(std::move(array));
    }
    case Json::value_t::number_integer: return PropertyList(json.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto value = json.get<std::uint64_t>();
        // The parser gives non-negative integers as unsigned. Those that fit are stored as
        // Integer; from 9223372036854775808 up they become a Real, which may round, rather than
        // wrapping to a negative number.
        if (value <= static_cast<std::uint64_t>(INT64_MAX)) return PropertyList(static_cast<std::int64_t>(value));
        return PropertyList(static_cast<double>(value));
    }
    case Json::value_t::number_float: return PropertyList(json.get<double>());
    case Json::value_t::boolean: return PropertyList(json.get<bool>());
    case Json::value_t::string: return PropertyList(json.get<std::string>());
    default: return std::nullopt;
    }
}

// Declared ahead because the two overloads call each other: the dictionary one converts its items
// through this one.
Json toJson(const PropertyList& value);

Json toJson(const PropertyList::Dictionary& dictionary) {
    Json object = Json::object();
    for (const auto& [key, item] : dictionary) object[key] = toJson(item);
    return object;
}

Json toJson(const PropertyList& value) {
    switch (value.kind()) {
    case PropertyList::Kind::Dictionary: return toJson(*value.dictionary());
    case PropertyList::Kind::Array: {
        Json array = Json::array();
        for (const PropertyList& item : *value.array()) array.push_back(toJson(item));
        return array;
    }
    case PropertyList::Kind::Integer: return *value.integer();
    case PropertyList::Kind::Real: {
        const double real = *value.real();
        // JSON has no NaN or infinity, so they are written as null, which fromJson then leaves
        // out.
        return std::isfinite(real) ? Json(real) : Json(nullptr);
    }
    case PropertyList::Kind::Boolean: return *value.boolean();
    case PropertyList::Kind::String: return *value.string();
    case PropertyList::Kind::Data: {
        // JSON has no byte type: bytes 1 and 255 are written as [1,255], and reading that gives an
        // Array of Integers, not Data.
        Json array = Json::array();
        for (const std::uint8_t byte : *value.data()) array.push_back(byte);
        return array;
    }
    }
    return nullptr;
}

// Callers that want no reason pass null; on success the string is left untouched.
void setWhy(std::string* why, std::string text) {
    if (why != nullptr) *why = std::move(text);
}

} // namespace property_list_json

std::optional<PropertyList> propertyListFromJSON(std::string_view text, const PropertyListJSONLimits& limits,
                                                 std::string* why) {
    if (text.size() > limits.maxBytes) {
        property_list_json::setWhy(why, "the text is longer than " + std::to_string(limits.maxBytes) + " bytes");
        return std::nullopt;
    }
    // Must run before the parse, since it bounds both the size of the tree and how deep fromJson
    // recurses.
    const property_list_json::TextShape shape =
        property_list_json::textShape(text, limits.maxNesting, limits.maxValues);
    // Exactly maxNesting levels pass: "[[1]]" has depth 2, accepted at a limit of 2 and refused at
    // 1. When both limits are exceeded, the reason given depends on which one stopped the scan.
    if (shape.deepest > limits.maxNesting) {
        property_list_json::setWhy(why, "the text nests deeper than " + std::to_string(limits.maxNesting) + " levels");
        return std::nullopt;
    }
    // Opening brackets raise the count without testing it during the scan, so this comparison is
    // what catches a text that passes the limit through them.
    if (shape.values > limits.maxValues) {
        property_list_json::setWhy(why, "the text holds more than " + std::to_string(limits.maxValues) + " values");
        return std::nullopt;
    }
    // With exceptions turned off, malformed text yields a discarded value instead of a throw.
    const property_list_json::Json json = property_list_json::Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) {
        property_list_json::setWhy(why, "the text is not JSON");
        return std::nullopt;
    }
    auto value = property_list_json::fromJson(json);
    if (!value) property_list_json::setWhy(why, "the text is null");
    return value;
}

std::string jsonFromPropertyList(const PropertyList& value) {
    // Strings may hold bytes that are not valid UTF-8; the replace handler writes a substitute
    // character for them, where the default handler would throw. The -1 indent keeps the output on
    // one line.
    return property_list_json::toJson(value).dump(-1, ' ', false,
                                                  property_list_json::Json::error_handler_t::replace);
}

std::string jsonFromPropertyList(const PropertyList::Dictionary& dictionary) {
    return property_list_json::toJson(dictionary).dump(-1, ' ', false,
                                                       property_list_json::Json::error_handler_t::replace);
}

} // namespace platform

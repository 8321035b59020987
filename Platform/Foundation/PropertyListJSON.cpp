#include "Platform/Foundation/PropertyListJSON.hpp"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace platform {

// Named, not anonymous: unity batches join this file with others.
namespace property_list_json {

using Json = nlohmann::json;

// The deepest nesting of arrays and objects in the text, counted outside strings; stops early
// once past `limit`.
int nestingDepth(std::string_view text, int limit) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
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
            if (++depth > deepest) deepest = depth;
            if (deepest > limit) return deepest;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return deepest;
}

// The depth is bounded by the check before parsing.
std::optional<PropertyList> fromJson(const Json& json) {
    switch (json.type()) {
    case Json::value_t::object: {
        PropertyList::Dictionary dictionary;
        for (const auto& [key, item] : json.items()) {
            auto value = fromJson(item);
            if (!value) return std::nullopt;
            dictionary.insert_or_assign(key, std::move(*value));
        }
        return PropertyList(std::move(dictionary));
    }
    case Json::value_t::array: {
        PropertyList::Array array;
        array.reserve(json.size());
        for (const Json& item : json) {
            auto value = fromJson(item);
            if (!value) return std::nullopt;
            array.push_back(std::move(*value));
        }
        return PropertyList(std::move(array));
    }
    case Json::value_t::number_integer: return PropertyList(json.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto value = json.get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(INT64_MAX)) return PropertyList(static_cast<std::int64_t>(value));
        return PropertyList(static_cast<double>(value));
    }
    case Json::value_t::number_float: return PropertyList(json.get<double>());
    case Json::value_t::boolean: return PropertyList(json.get<bool>());
    case Json::value_t::string: return PropertyList(json.get<std::string>());
    default: return std::nullopt;
    }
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
        for (const PropertyList& item : *value.array()) array.push_back(toJson(item));
        return array;
    }
    case PropertyList::Kind::Integer: return *value.integer();
    case PropertyList::Kind::Real: {
        const double real = *value.real();
        return std::isfinite(real) ? Json(real) : Json(nullptr);
    }
    case PropertyList::Kind::Boolean: return *value.boolean();
    case PropertyList::Kind::String: return *value.string();
    case PropertyList::Kind::Data: {
        Json array = Json::array();
        for (const std::uint8_t byte : *value.data()) array.push_back(byte);
        return array;
    }
    }
    return nullptr;
}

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
    if (property_list_json::nestingDepth(text, limits.maxNesting) > limits.maxNesting) {
        property_list_json::setWhy(why, "the text nests deeper than " + std::to_string(limits.maxNesting) + " levels");
        return std::nullopt;
    }
    const property_list_json::Json json = property_list_json::Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) {
        property_list_json::setWhy(why, "the text is not JSON");
        return std::nullopt;
    }
    auto value = property_list_json::fromJson(json);
    if (!value) property_list_json::setWhy(why, "the text holds null");
    return value;
}

std::string jsonFromPropertyList(const PropertyList& value) {
    return property_list_json::toJson(value).dump(-1, ' ', false,
                                                  property_list_json::Json::error_handler_t::replace);
}

} // namespace platform

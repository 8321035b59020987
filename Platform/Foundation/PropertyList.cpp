/*
 * Reads a property-list value by kind: a getter asked for a kind the variant does not hold gives
 * nothing, and only number() converts, from integer to double.
 */
#include "Platform/Foundation/PropertyList.hpp"

namespace platform {

std::optional<std::int64_t> PropertyList::integer() const {
    if (const auto* value = std::get_if<std::int64_t>(&value_)) return *value;
    return std::nullopt;
}

std::optional<double> PropertyList::real() const {
    if (const auto* value = std::get_if<double>(&value_)) return *value;
    return std::nullopt;
}

std::optional<bool> PropertyList::boolean() const {
    if (const auto* value = std::get_if<bool>(&value_)) return *value;
    return std::nullopt;
}

std::optional<double> PropertyList::number() const {
    // Integers beyond 2^53 in magnitude may be rounded here.
    if (const auto value = integer()) return static_cast<double>(*value);
    return real();
}

const PropertyList* PropertyList::find(const std::string& key) const {
    const auto* entries = dictionary();
    if (!entries) return nullptr;
    const auto found = entries->find(key);
    // Points into this value's own map, so it dangles once the entry is erased or the value
    // replaced.
    return found == entries->end() ? nullptr : &found->second;
}

} // namespace platform

#pragma once
// JSON text to and from property-list values, for dictionaries that travel as JSON (an audio
// unit's full state in a host's project, preset records).
//
// Objects become dictionaries, arrays arrays, integers integers (a JSON integer beyond the 64-bit
// signed range becomes a real), other numbers reals, true/false Booleans, strings strings. JSON
// null has no property-list form: a member or element holding it reads as missing (left out), as
// does a real that is not finite, which is written as null. Reals are written as the shortest
// text that reads back as the same double, so a value written and read again is unchanged.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/PropertyList.hpp"

namespace platform {

struct PropertyListJSONLimits {
    /// The longest text read, in bytes.
    std::size_t maxBytes = std::size_t{32} << 20;
    /// The deepest nesting of arrays and objects read (1: one object of scalars).
    int maxNesting = 64;
    /// The most values (objects, arrays and scalars) read: what the parsed value may hold in
    /// memory, whatever the text's shape.
    std::size_t maxValues = 1'000'000;
};

/// The value of a JSON text; nothing when the text is longer, nests deeper or holds more values
/// than the limits (all checked before parsing, without recursion), is not JSON, or is null
/// itself. `why`, when given, receives the reason of a refusal.
std::optional<PropertyList> propertyListFromJSON(std::string_view text, const PropertyListJSONLimits& limits = {},
                                                 std::string* why = nullptr);

/// The compact JSON text of a value. Data is written as an array of its bytes, a real that is
/// not finite as null, and text that is not UTF-8 with its bad bytes replaced by U+FFFD.
std::string jsonFromPropertyList(const PropertyList& value);
std::string jsonFromPropertyList(const PropertyList::Dictionary& dictionary);

} // namespace platform

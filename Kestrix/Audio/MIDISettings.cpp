/*
 * Converts a mod wheel target to and from a bare JSON number.
 */
#include "Kestrix/Audio/MIDISettings.hpp"

#include <nlohmann/json.hpp>

std::string ModwheelDestination::toJSON() const { return nlohmann::json(rawValue()).dump(); }

std::optional<ModwheelDestination> ModwheelDestination::fromJSON(std::string_view json) {
    // With exceptions off, malformed text parses to a discarded value, which fails the integer
    // test, as 2.0 does.
    const auto value = nlohmann::json::parse(json, nullptr, false);
    if (value.is_number_unsigned() || value.is_number_integer()) return fromRawValue(value.get<std::int64_t>());
    return std::nullopt;
}

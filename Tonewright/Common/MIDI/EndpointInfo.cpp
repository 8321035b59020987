/*
 * Reads a MIDI endpoint's properties into a plain value, writes that value as JSON and reads it
 * back, and hashes it. toJSON and fromJSON share their key names, so a key changed in one must
 * change in the other. fromJSON gives a complete value or none: a missing key, a wrong type or a
 * bad port rejects the whole text.
 */
#include "Tonewright/Common/MIDI/EndpointInfo.hpp"

#include <nlohmann/json.hpp>

#include "Platform/MIDI/MIDIServices.hpp"

EndpointInfo EndpointInfo::fromEndpoint(std::uint32_t endpoint) {
    auto text = [&](const char* property) {
        std::string value;
        // A non-zero status means the property could not be read; clearing drops anything the call
        // may have left in value.
        if (platform::MIDIObjectGetStringProperty(endpoint, property, &value) != 0) value.clear();
        return value;
    };
    EndpointInfo info;
    info.name = text(platform::kMIDIPropertyName);
    info.displayName = text(platform::kMIDIPropertyDisplayName);
    info.model = text(platform::kMIDIPropertyModel);
    info.manufacturer = text(platform::kMIDIPropertyManufacturer);
    info.image = text(platform::kMIDIPropertyImage);
    info.driverOwner = text(platform::kMIDIPropertyDriverOwner);
    if (platform::MIDIObjectGetIntegerProperty(endpoint, platform::kMIDIPropertyUniqueID, &info.midiUniqueID) != 0)
        info.midiUniqueID = 0;
    info.midiEndpointRef = endpoint;
    return info;
}

std::string EndpointInfo::toJSON() const {
    // ordered_json keeps the order of insertion, where the plain json type would sort the keys by
    // name.
    nlohmann::ordered_json json;
    json["name"] = name;
    json["displayName"] = displayName;
    json["model"] = model;
    json["manufacturer"] = manufacturer;
    json["image"] = image;
    json["driverOwner"] = driverOwner;
    json["midiUniqueID"] = midiUniqueID;
    json["midiEndpointRef"] = midiEndpointRef;
    if (midiPortRef) json["midiPortRef"] = *midiPortRef;
    return json.dump();
}

std::optional<EndpointInfo> EndpointInfo::fromJSON(std::string_view text) {
    // With exceptions turned off, a syntax error comes back as a discarded value. The try block
    // below serves the lookups, where at() throws on a missing key and get throws on a wrong type.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    try {
        EndpointInfo info;
        info.name = json.at("name").get<std::string>();
        info.displayName = json.at("displayName").get<std::string>();
        info.model = json.at("model").get<std::string>();
        info.manufacturer = json.at("manufacturer").get<std::string>();
        info.image = json.at("image").get<std::string>();
        info.driverOwner = json.at("driverOwner").get<std::string>();
        const auto& uid = json.at("midiUniqueID");
        const auto& endpoint = json.at("midiEndpointRef");
        // get would quietly convert a fraction such as 1.5 to 1, so non-integers are turned away
        // first.
        if (!uid.is_number_integer() || !endpoint.is_number_integer()) return std::nullopt;
        const auto uidValue = uid.get<std::int64_t>();
        if (uidValue < INT32_MIN || uidValue > INT32_MAX) return std::nullopt;
        info.midiUniqueID = static_cast<std::int32_t>(uidValue);
        auto unsigned32 = [](const nlohmann::json& value) -> std::optional<std::uint32_t> {
            if (!value.is_number_integer()) return std::nullopt;
            // The parser stores non-negative integers as unsigned. Reading those as unsigned keeps
            // a value above the signed 64-bit range from turning negative: 4294967295 passes,
            // 4294967296 and −1 do not.
            if (value.is_number_unsigned()) {
                const auto v = value.get<std::uint64_t>();
                if (v > UINT32_MAX) return std::nullopt;
                return static_cast<std::uint32_t>(v);
            }
            const auto v = value.get<std::int64_t>();
            if (v < 0 || v > INT64_C(0xFFFFFFFF)) return std::nullopt;
            return static_cast<std::uint32_t>(v);
        };
        const auto endpointValue = unsigned32(endpoint);
        if (!endpointValue) return std::nullopt;
        info.midiEndpointRef = *endpointValue;
        // A null port counts as absent, but a port that is present and does not fit 32 bits
        // rejects the object.
        if (auto port = json.find("midiPortRef"); port != json.end() && !port->is_null()) {
            info.midiPortRef = unsigned32(*port);
            if (!info.midiPortRef) return std::nullopt;
        }
        return info;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::size_t std::hash<EndpointInfo>::operator()(const EndpointInfo& info) const noexcept {
    std::size_t seed = 0;
    // Each step mixes in the seed so far, so the order of the fields matters: swapping name and
    // displayName normally gives another hash.
    auto combine = [&](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
    for (const std::string* text :
         {&info.name, &info.displayName, &info.model, &info.manufacturer, &info.image, &info.driverOwner})
        combine(std::hash<std::string>{}(*text));
    combine(std::hash<std::int32_t>{}(info.midiUniqueID));
    combine(std::hash<std::uint32_t>{}(info.midiEndpointRef));
    // The presence mark goes in first, which keeps an absent port distinct from port 0. Equality
    // compares the port too, and equal values must hash equally.
    combine(info.midiPortRef ? 1 : 0);
    if (info.midiPortRef) combine(std::hash<std::uint32_t>{}(*info.midiPortRef));
    return seed;
}

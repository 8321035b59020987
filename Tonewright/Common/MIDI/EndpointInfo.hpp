#pragma once
// The description of one MIDI endpoint, as read from its properties.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct EndpointInfo {
    std::string name;
    std::string displayName;
    std::string model;
    std::string manufacturer;
    std::string image;
    std::string driverOwner;
    std::int32_t midiUniqueID = 0;
    std::uint32_t midiEndpointRef = 0;
    std::optional<std::uint32_t> midiPortRef;

    /// Read from the endpoint's properties: a missing string is empty, a missing uid 0; no port.
    static EndpointInfo fromEndpoint(std::uint32_t endpoint);

    /// A JSON object under the field names, in field order, without "midiPortRef" when absent.
    std::string toJSON() const;
    /// None unless the text is such an object (with "midiPortRef" optional; other keys ignored).
    static std::optional<EndpointInfo> fromJSON(std::string_view json);

    friend bool operator==(const EndpointInfo&, const EndpointInfo&) = default;
};

template <>
struct std::hash<EndpointInfo> {
    std::size_t operator()(const EndpointInfo& info) const noexcept;
};

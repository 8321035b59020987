/*
 * Builds device identifiers from audio session ports and later finds the way back:
 * matchingInputPort looks the name up among the session's current inputs, and matchingDataSource
 * searches that port's sources for one named in the identifier.
 */
#include "Tonewright/Common/Internals/TWDevice.hpp"

#include "Platform/Session/AudioSession.hpp"

TWDevice::TWDevice(std::string name, const std::string& deviceID, const std::string& dataSource)
    : name_(std::move(name)), deviceID_(dataSource.empty() ? deviceID : deviceID + " " + dataSource) {}

namespace {
std::string portIdentifier(const platform::SessionPort& port) {
    return port.selectedDataSource ? port.uid + " " + *port.selectedDataSource : port.uid;
}
} // namespace

// The identifier already holds the data source, so an empty one is passed to keep it from being
// appended twice.
TWDevice::TWDevice(const platform::SessionPort& port) : TWDevice(port.portName, portIdentifier(port), "") {}

std::string TWDevice::description() const { return "<Device: " + name() + " (" + deviceID() + ")>"; }

bool TWDevice::isEqual(const TWDevice& other) const {
    return name() == other.name() && deviceID() == other.deviceID();
}

std::optional<platform::SessionPort> TWDevice::matchingInputPort() const {
    const auto inputs = platform::AudioSession::sharedInstance().availableInputs();
    if (!inputs) return std::nullopt;
    for (const auto& port : *inputs)
        if (port.portName == name()) return port;
    return std::nullopt;
}

std::optional<std::string> TWDevice::matchingDataSource() const {
    const auto port = matchingInputPort();
    if (!port) return std::nullopt;
    const std::string id = deviceID();
    // A substring is searched because the source follows the UID in deviceID.
    for (const auto& source : port->dataSources)
        if (id.find(source) != std::string::npos) return source;
    return std::nullopt;
}

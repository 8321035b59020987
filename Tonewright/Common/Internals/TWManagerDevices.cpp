/*
 * Translates between the audio session's ports and the framework's TWDevice objects. The getters
 * ask the shared session at each call and build new devices from its answer, so nothing is cached
 * here and two calls give separate objects. Choosing an input goes the other way: the device finds
 * its matching port and data source, and these are handed to the session.
 */
#include "Platform/Session/AudioSession.hpp"
#include "Tonewright/Common/Internals/TWDevice.hpp"
#include "Tonewright/Common/Internals/TWError.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"

using platform::AudioSession;

// Ports with no data source and with two give 1 + 2 = 3 devices. An empty list of ports gives an
// empty vector, which differs from the nullopt for no list at all.
std::optional<std::vector<std::shared_ptr<TWDevice>>> TWManager::inputDevices() {
    const auto ports = AudioSession::sharedInstance().availableInputs();
    if (!ports) return std::nullopt;
    std::vector<std::shared_ptr<TWDevice>> devices;
    for (const auto& port : *ports) {
        if (port.dataSources.empty()) {
            devices.push_back(std::make_shared<TWDevice>(port));
            continue;
        }
        for (const auto& source : port.dataSources)
            devices.push_back(std::make_shared<TWDevice>(port.portName, port.uid, source));
    }
    return devices;
}

std::optional<std::vector<std::shared_ptr<TWDevice>>> TWManager::outputDevices() {
    const auto route = AudioSession::sharedInstance().currentRoute();
    if (route.outputs.empty()) return std::nullopt;
    std::vector<std::shared_ptr<TWDevice>> devices;
    for (const auto& port : route.outputs) devices.push_back(std::make_shared<TWDevice>(port.portName, port.uid, ""));
    return devices;
}

// Null when there is neither a preferred input nor an input in the current route.
std::shared_ptr<TWDevice> TWManager::inputDevice() {
    auto& session = AudioSession::sharedInstance();
    if (const auto preferred = session.preferredInput()) return std::make_shared<TWDevice>(*preferred);
    const auto route = session.currentRoute();
    if (route.inputs.empty()) return nullptr;
    return std::make_shared<TWDevice>(route.inputs.front());
}

std::shared_ptr<TWDevice> TWManager::outputDevice() {
    const auto route = AudioSession::sharedInstance().currentRoute();
    if (route.outputs.empty()) return nullptr;
    return std::make_shared<TWDevice>(route.outputs.front().portName, route.outputs.front().uid, "");
}

void TWManager::setInputDevice(const TWDevice& device) {
    const auto port = device.matchingInputPort();
    if (!port) throw TWError(TWError::DeviceNotFound);
    auto& session = AudioSession::sharedInstance();
    // The two settings run in separate TWTry calls, so a platform exception from either reaches
    // the caller as a TWError. Without a matching data source, only the port is set.
    TWTry([&] { session.setPreferredInput(*port); });
    if (const auto source = device.matchingDataSource()) TWTry([&] { session.setInputDataSource(*source); });
}

void TWManager::setOutputDevice(const TWDevice&) {}

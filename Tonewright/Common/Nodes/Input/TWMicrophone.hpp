#pragma once
// The device's audio input as a node: a platform mixer fed by the shared engine's input node,
// with a volume, on/off switching by volume and the choice of the input device.

#include <memory>
#include <optional>

#include "Platform/Audio/AudioFormat.hpp"
#include "Tonewright/Common/Nodes/Input/TWInputMixerNode.hpp"

class TWDevice;

class TWMicrophone : public TWInputMixerNode {
public:
    /// Connects the input with the format given, else with the device's (the input's layout at
    /// the session's rate; two standard channels when the input has no layout). Null, with a
    /// log line, when no format can be made or the given one has no channels.
    static std::shared_ptr<TWMicrophone> make(std::optional<platform::AudioFormat> format = std::nullopt);

    /// Makes the device the session's input; a refusal is logged and the previous input stays.
    void setDevice(const TWDevice& device);

    /// The format the device's input offers now; empty when none can be made.
    static platform::AudioFormat deviceFormat();

private:
    TWMicrophone() = default;
};

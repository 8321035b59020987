#pragma once
// An audio unit as a node of the engine.
//
// When the engine allocates the node's render resources, the node gives each connected bus of
// the unit the connection's format, sets the unit's maximumFramesToRender to the engine's
// maximum and allocates the unit. A unit that refuses renders silence (its status goes to the
// engine) until a later allocation succeeds. Each cycle the node calls the unit's render() with
// the engine's pull as the pull-input block, so the unit pulls its inputs itself. That block
// stays valid while the node lives: called outside the node's render (a copy the unit kept), it
// pulls the input as a render cycle of its own on the calling thread (AudioEngine::pullNodeInput),
// so a unit can render its input faster than real time. The node deallocates its unit when it
// goes, so a unit that outlives it forgets the block.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Audio/AudioNode.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/Foundation/Error.hpp"

namespace platform {

class AudioUnitNode : public AudioNode {
public:
    /// The node for a unit: an AudioUnitMIDIInstrument for a music device ('aumu').
    static std::shared_ptr<AudioUnitNode> make(std::shared_ptr<AudioUnit> unit);

    /// Called exactly once, before instantiate() returns: with the node, or with the error.
    using Completion = std::function<void(std::shared_ptr<AudioUnitNode> node, std::optional<Error> error)>;
    /// Makes the unit registered for the description (ComponentRegistry::shared()) and its node.
    /// Platform exceptions raised by the unit's own code reach the caller.
    static void instantiate(const ComponentDescription& description, std::uint32_t options,
                            const Completion& completion);
    /// Deallocates the unit, which may keep this node's pull-input block.
    ~AudioUnitNode() override;

    const std::shared_ptr<AudioUnit>& auAudioUnit() const { return unit_; }
    std::string name() const override;
    /// The status of the last allocation of render resources (0 when the unit was allocated).
    OSStatus allocationStatus() const { return allocationStatus_.load(std::memory_order_acquire); }

protected:
    explicit AudioUnitNode(std::shared_ptr<AudioUnit> unit);

    void allocateRenderResources(std::uint32_t maximumFrames) override;
    void deallocateRenderResources() override;
    void resetRendering() override;
    OSStatus render(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                    AudioNodeBus outputBus, AudioBufferList& output, const RenderPull& pull) override;
    /// The unit's output bus 0 format (input bus 0 for a unit without outputs).
    AudioFormat defaultFormat() const override;

private:
    // The pull-input block's callable: the cycle's pull inside render(), else the engine's.
    struct InputPull {
        AudioUnitNode* node;
        OSStatus operator()(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                            AudioNodeBus inputBus, AudioBufferList& data) const;
    };

    std::shared_ptr<AudioUnit> unit_;
    std::atomic<OSStatus> allocationStatus_{0};
    InputPull inputPull_{this};
};

/// A music-device unit's node, played by sending it MIDI: each message is scheduled for the
/// unit's next render cycle.
class AudioUnitMIDIInstrument : public AudioUnitNode {
public:
    void startNote(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel);
    void stopNote(std::uint8_t note, std::uint8_t channel);
    void sendController(std::uint8_t controller, std::uint8_t value, std::uint8_t channel);
    void sendPressureForKey(std::uint8_t key, std::uint8_t value, std::uint8_t channel);
    void sendPressure(std::uint8_t pressure, std::uint8_t channel);
    /// bend: 0 … 16383, centre 8192.
    void sendPitchBend(std::uint16_t bend, std::uint8_t channel);

    std::string name() const override;

private:
    friend class AudioUnitNode;
    explicit AudioUnitMIDIInstrument(std::shared_ptr<AudioUnit> unit);
    void send(std::uint8_t status, std::uint8_t channel, std::uint8_t data1, std::uint8_t data2, std::size_t length);

    ScheduleMIDIEventBlock schedule_;
};

} // namespace platform

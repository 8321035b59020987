#pragma once
// The system sampler played through a private virtual MIDI destination of its own: note on and
// off and controller changes from the destination go straight to the sampler. An exception the
// sampler raises while handling MIDI is logged and the next event is handled.
//
// The destination's callback holds the node; destroyEndpoint() disposes of the destination.
// MIDI arrives on the MIDI services' receive thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Tonewright/Common/Nodes/Playback/SystemSampler/TWAppleSampler.hpp"

class TWMIDISampler : public TWAppleSampler {
public:
    using MIDIClientRef = std::uint32_t;
    using MIDIEndpointRef = std::uint32_t;

    /// A new sampler on the shared engine whose destination is named `midiOutputName`, or
    /// "MIDI Sampler", on the shared MIDI object's client and marked private.
    static std::shared_ptr<TWMIDISampler> make(std::optional<std::string> midiOutputName = std::nullopt);

    MIDIEndpointRef midiIn() const { return midiIn_.load(); }
    void setMidiIn(MIDIEndpointRef endpoint) { midiIn_.store(endpoint); }
    /// "MIDI Sampler", whatever the destination is named.
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    /// Creates a destination on `client` that plays this node; a failure is logged.
    void enableMIDI(MIDIClientRef client, const std::string& name);
    /// Starts the note, or stops it for velocity 0; the sampler's failure is thrown (TWError).
    void receivedMIDINoteOn(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel);
    void midiCC(std::uint8_t controller, std::uint8_t value, std::uint8_t channel);
    /// Whether the engine runs or not; the sampler's failure is thrown (TWError).
    void play(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel) override;
    void stop(std::uint8_t noteNumber, std::uint8_t channel) override;
    /// Disposes of the destination; nothing without one.
    void destroyEndpoint();

private:
    TWMIDISampler() = default;
    void handle(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

    std::atomic<MIDIEndpointRef> midiIn_{0};
    std::string name_ = "MIDI Sampler";
};

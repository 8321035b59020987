#pragma once
// Nodes that turn MIDI into calls of the caller's code instead of sound.
//
// TWCallbackInstrument ('aumu' / 'clbk', registered as "Local TWCallbackInstrument") wraps a
// TWCallbackInstrumentAudioUnit: MIDI sent to its unit (by a sequencer track, say) reaches the
// callback on the render thread at the event's sample; play and stop call it at once.
//
// TWMIDICallbackInstrument is a MIDI instrument node whose handlers rebuild the message bytes
// and pass them to its callback, on the MIDI receive thread; its audio node is a silent mixer.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/MIDI/TWMIDIInstrument.hpp"
#include "Tonewright/Common/Nodes/CallbackInstrument/TWCallbackInstrumentAudioUnit.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"
#include "Tonewright/Common/Nodes/TWPolyphonicNode.hpp"

class TWCallbackInstrument : public TWPolyphonicNode, public TWComponent<TWCallbackInstrument> {
public:
    using TWAudioUnitType = TWCallbackInstrumentAudioUnit;
    static constexpr platform::ComponentDescription ComponentDescription{
        .componentType = platform::ComponentType::MusicDevice, .componentSubType = platform::fourCC("clbk"),
        .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = platform::ComponentFlag::SandboxSafe,
        .componentFlagsMask = 0};

    static std::shared_ptr<TWCallbackInstrument> make();
    ~TWCallbackInstrument() override;

    TWMIDICallback callback() const;
    /// Reaches the unit when it exists.
    void setCallback(TWMIDICallback callback);
    const std::shared_ptr<TWCallbackInstrumentAudioUnit>& callbackUnit() const { return unit_; }

    using TWPolyphonicNode::play;
    /// (0x90, note, velocity) whatever the channel.
    void playWithAdjustment(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel,
                            double perNoteAdjustment) override;
    void stop(std::uint8_t noteNumber) override;

private:
    TWCallbackInstrument() = default;

    mutable std::mutex mutex_;
    TWMIDICallback callback_ = [](std::uint8_t, std::uint8_t, std::uint8_t) {};
    std::shared_ptr<TWCallbackInstrumentAudioUnit> unit_;
};

class TWMIDICallbackInstrument : public TWMIDIInstrument {
public:
    static std::shared_ptr<TWMIDICallbackInstrument> make(const std::string& midiInputName = "Tonewright MIDI Instrument",
                                                          TWMIDICallback callback = nullptr);

    TWMIDICallback callback() const;
    void setCallback(TWMIDICallback callback);

    void start(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel, MIDITimeStamp offset) override;
    void stop(MIDIByte noteNumber, MIDIByte channel, MIDITimeStamp offset) override;
    using TWMIDIInstrument::stop;
    void receivedMIDIController(MIDIByte controller, MIDIByte value, MIDIByte channel,
                                std::optional<MIDIUniqueID> portID, MIDITimeStamp offset) override;
    void receivedMIDIAftertouch(MIDIByte noteNumber, MIDIByte pressure, MIDIByte channel,
                                std::optional<MIDIUniqueID> portID, MIDITimeStamp offset) override;
    void receivedMIDIAftertouch(MIDIByte pressure, MIDIByte channel, std::optional<MIDIUniqueID> portID,
                                MIDITimeStamp offset) override;
    void receivedMIDIPitchWheel(MIDIWord pitchWheelValue, MIDIByte channel, std::optional<MIDIUniqueID> portID,
                                MIDITimeStamp offset) override;

private:
    explicit TWMIDICallbackInstrument(const std::string& midiInputName) : TWMIDIInstrument(midiInputName) {}
    void call(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) const;

    mutable std::mutex callbackMutex_;
    TWMIDICallback callback_;
};

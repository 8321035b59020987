#pragma once
// The wave-stack synth's instrument audio unit: a generator unit that owns one TWSynthDSP,
// publishes its fourteen sound parameters in its tree and offers notes and the sustain pedal
// (each one call of the kernel's function interface). MIDI events delivered to the unit play
// nothing. Threads: as the kernel (TWSynthDSP.hpp).

#include <cstdint>

#include "Tonewright/Native/Base/BufferedAudioUnit.hpp"

class TWSynthAudioUnit : public TWGeneratorAudioUnitBase {
public:
    using TWGeneratorAudioUnitBase::TWGeneratorAudioUnitBase;

    TWDSPBase* initDSP(double sampleRate, std::uint32_t channelCount) override;
    bool canProcessInPlace() const override { return true; }
    bool shouldClearOutputBuffer() const override { return true; }

    void playNote(std::uint8_t noteNumber, std::uint8_t velocity, float noteFrequency);
    void stopNote(std::uint8_t noteNumber, bool immediate);
    void sustainPedal(bool down);

protected:
    /// The base's set-up, then the tree of fourteen parameters, each given its initial value
    /// through the tree.
    void initializeUnit() override;
};

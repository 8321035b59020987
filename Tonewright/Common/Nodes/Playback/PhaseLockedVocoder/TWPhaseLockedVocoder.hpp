#pragma once
// Plays an audio file by position over the generator unit TWPhaseLockedVocoderAudioUnit
// ('augn' / "minc" / "TnWr"): a phase-locked vocoder resynthesises the sound at a position in
// seconds, so pitch and time are apart; a still position holds the sound at that point. The
// generator recipe (TWGeneratorNode.hpp) over createPhaseLockedVocoderDSP, ramp duration at
// address 3.
//
// start() reads the whole file, converted to the framework's rate and mixed to mono by the mean
// of its channels, into a new table for the kernel; a start() while playing hands the kernel the
// new table between render cycles (TWPhaseLockedVocoderDSP.hpp).
//
// Threads: built and driven on the control thread.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Generators/TWGeneratorNode.hpp"

namespace platform {
class AudioFile;
} // namespace platform

struct TWPhaseLockedVocoderTraits {
    static constexpr std::uint32_t subType = platform::fourCC("minc");
    static constexpr std::array<TWEffectParameter, 3> parameters{{
        {"position", "Position", 0.0, 1000.0, platform::ParameterUnit::Generic, 0.0},
        {"amplitude", "Amplitude", 0.0, 1.0, platform::ParameterUnit::Generic, 0.0},
        {"pitchRatio", "Pitch Ratio", 0.0, 1000.0, platform::ParameterUnit::Generic, 1.0},
    }};
    static constexpr TWTableHandOver tables = TWTableHandOver::none;
    static constexpr tw::EffectLogSite logSite{"TWPhaseLockedVocoder.cpp", "init(file:position:amplitude:pitchRatio:)",
                                               95, 88};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
    /// Held within the parameter's range before it becomes a float.
    static float sentValue(std::size_t address, double value) {
        return static_cast<float>(std::clamp(value, parameters[address].minimum, parameters[address].maximum));
    }
};

TW_GENERATOR_UNIT(TWPhaseLockedVocoderAudioUnit, TWPhaseLockedVocoderTraits)

class TWPhaseLockedVocoder : public TWGeneratorNode<TWPhaseLockedVocoder, TWPhaseLockedVocoderAudioUnit> {
public:
    /// The recipe's initializer; the file is read at start().
    static std::shared_ptr<TWPhaseLockedVocoder> make(std::shared_ptr<platform::AudioFile> file,
                                                      double position = defaultPosition,
                                                      double amplitude = defaultAmplitude,
                                                      double pitchRatio = defaultPitchRatio);

    TW_EFFECT_PARAMETER(0, position, Position)
    TW_EFFECT_PARAMETER(1, amplitude, Amplitude)
    TW_EFFECT_PARAMETER(2, pitchRatio, PitchRatio)

    const std::shared_ptr<platform::AudioFile>& avAudiofile() const { return file_; }

    /// Reads the file into a new table and starts the unit; a file that cannot be read (more
    /// than two channels, a table beyond 32 bits) is logged and the unit is not started.
    void start() override;

private:
    TWPhaseLockedVocoder() = default;

    std::shared_ptr<platform::AudioFile> file_;
};

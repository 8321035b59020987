#pragma once
// The platform's reverb effect as a node, made by its plain constructor: a room reverb whose
// character comes from a factory preset, mixed with the dry signal. Set on any thread; values
// outside a range are clamped, NaN is ignored.

#include <cstdint>
#include <memory>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"

namespace platform {

/// The factory presets (the project's own rooms).
enum class AudioUnitReverbPreset : std::int32_t {
    SmallRoom = 0, MediumRoom = 1, LargeRoom = 2, MediumHall = 3, LargeHall = 4, Plate = 5,
    MediumChamber = 6, LargeChamber = 7, Cathedral = 8, LargeRoom2 = 9, MediumHall2 = 10,
    MediumHall3 = 11, LargeHall2 = 12
};

class AudioUnitReverb : public AudioUnitEffect {
public:
    /// 'aufx' / 'rvb1' / 'appl'; not registered.
    static ComponentDescription componentDescription();
    static std::shared_ptr<AudioUnitReverb> make();

    /// Percent, 0 … 100; default 100.
    float wetDryMix() const;
    void setWetDryMix(float percent);
    /// Unknown values are ignored. Default MediumHall.
    void loadFactoryPreset(AudioUnitReverbPreset preset);
    AudioUnitReverbPreset currentFactoryPreset() const;

protected:
    explicit AudioUnitReverb(std::shared_ptr<AudioUnit> unit);
};

} // namespace platform

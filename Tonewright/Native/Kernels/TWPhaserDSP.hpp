#pragma once
// The phaser kernel: one stereo sp_phaser over the first two channels, nine clamped and ramped
// parameters and the ramp duration at address 9.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"

enum TWPhaserParameter : std::uint64_t {
    TWPhaserParameterNotchMinimumFrequency, ///< 20 … 5000 Hz, 100
    TWPhaserParameterNotchMaximumFrequency, ///< 20 … 10000 Hz, 800
    TWPhaserParameterNotchWidth,            ///< 10 … 5000 Hz, 1000
    TWPhaserParameterNotchFrequency,        ///< ratio between notches, 1.1 … 4, 1.5
    TWPhaserParameterVibratoMode,           ///< 0 … 1, 1
    TWPhaserParameterDepth,                 ///< 0 … 1, 1
    TWPhaserParameterFeedback,              ///< 0 … 1, 0
    TWPhaserParameterInverted,              ///< 0 … 1, 0
    TWPhaserParameterLfoBPM,                ///< 24 … 360, 30
    TWPhaserParameterRampDuration           ///< seconds
};

class TWPhaserDSP final : public TWModuleDSPBase {
public:
    TWPhaserDSP();
    ~TWPhaserDSP() override;

    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    /// With a single buffer the channel feeds both sides and the left side is written.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

TWDSPBase* createPhaserDSP(int channelCount, double sampleRate);

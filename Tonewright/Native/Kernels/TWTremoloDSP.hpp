#pragma once
// The table-driven modulation kernels: the tremolo (one sp_osc drawn once per channel and frame,
// out = in × (1 − v)) and the auto-panner (one sp_osc moving one stereo sp_panst). Both read a
// wave table set from outside (setupWaveform, then setWaveformValue for each entry), which the
// oscillator takes up at the next init; until a table is bound they pass their input through.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"

enum TWTremoloParameter : std::uint64_t {
    TWTremoloParameterFrequency,   ///< Hz, 10; the oscillator runs at half of it per draw
    TWTremoloParameterDepth,       ///< 1
    TWTremoloParameterRampDuration ///< seconds
};

enum TWAutoPannerParameter : std::uint64_t {
    TWAutoPannerParameterFrequency,   ///< Hz, 10
    TWAutoPannerParameterDepth,       ///< 1
    TWAutoPannerParameterRampDuration ///< seconds
};

class TWTremoloDSP final : public TWModuleDSPBase {
public:
    TWTremoloDSP();
    ~TWTremoloDSP() override;

    /// No limits; NaN and infinities are refused (the value in force stays).
    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    void setupWaveform(std::uint32_t size) override;
    void setWaveformValue(std::uint32_t index, float value) override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    /// Every output buffer is a channel; a channel without an input buffer reads silence. A
    /// product that is not finite is written as 0.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

class TWAutoPannerDSP final : public TWModuleDSPBase {
public:
    TWAutoPannerDSP();
    ~TWAutoPannerDSP() override;

    /// No limits; NaN and infinities are refused (the value in force stays).
    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    void setupWaveform(std::uint32_t size) override;
    void setWaveformValue(std::uint32_t index, float value) override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    /// Stereo over the first two channels; a single buffer feeds both sides and takes the left.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

TWDSPBase* createTremoloDSP(int channelCount, double sampleRate);
TWDSPBase* createAutoPannerDSP(int channelCount, double sampleRate);

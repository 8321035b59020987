#pragma once
// The Costello reverb kernel: one stereo sp_revsc over the first two channels (the wet signal
// only), feedback and cutoff clamped and ramped, the ramp duration at address 2.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"

enum TWCostelloReverbParameter : std::uint64_t {
    TWCostelloReverbParameterFeedback,        ///< 0 … 1, 0.6
    TWCostelloReverbParameterCutoffFrequency, ///< 12 … 20000 Hz, 4000
    TWCostelloReverbParameterRampDuration     ///< seconds
};

class TWCostelloReverbDSP final : public TWModuleDSPBase {
public:
    TWCostelloReverbDSP();
    ~TWCostelloReverbDSP() override;

    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    /// With a single buffer the channel feeds both sides and the left side is written. Once a
    /// second of silent input has come out below −140 dBFS, silent input gives silence without
    /// the lines.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;
    /// Runs of frames rendered as silence without the lines (any thread).
    std::uint64_t idleRuns() const;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

TWDSPBase* createCostelloReverbDSP(int channelCount, double sampleRate);

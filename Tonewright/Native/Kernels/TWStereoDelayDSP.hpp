#pragma once
// The stereo delay kernel: two delay lines of up to 2 s, ping-pong wiring, ramped time, feedback
// and dry/wet mix evaluated every 8 frames, and the ramp duration at address 4.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"

enum TWStereoDelayParameter : std::uint64_t {
    TWStereoDelayParameterTime,         ///< seconds, 0 … 2 (0 sounds as 2), 0.5
    TWStereoDelayParameterFeedback,     ///< 0 … 1, 0
    TWStereoDelayParameterDryWetMix,    ///< share of the input, 0 … 1, 0.5
    TWStereoDelayParameterPingPong,     ///< on above 0.5, applied at once
    TWStereoDelayParameterRampDuration  ///< seconds
};

class TWStereoDelayDSP final : public TWDSPBase {
public:
    TWStereoDelayDSP();
    ~TWStereoDelayDSP() override;

    /// Values are clamped to their bounds; NaN keeps the value in force.
    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    void clear() override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    /// Channels 0 and 1; with a single buffer the channel feeds both sides and the left side is
    /// written back. Stopped, the first two channels are copied. Once the mix has been 1 (all
    /// input) for 2 s the lines are skipped; when the mix leaves 1 they start empty and the
    /// delay fades in over 20 ms.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;
    /// Runs of frames rendered without the lines (any thread).
    std::uint64_t idleRuns() const;
    /// Renders given as silence without the lines: the input silent for the lines' length or
    /// more, the output and everything the lines hold below −140 dB of full scale (any thread).
    std::uint64_t restRuns() const;

    static constexpr float timeLowerBound = 0;
    static constexpr float timeUpperBound = 2;
    static constexpr float feedbackLowerBound = 0;
    static constexpr float feedbackUpperBound = 1;
    static constexpr float dryWetMixLowerBound = 0;
    static constexpr float dryWetMixUpperBound = 1;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

TWDSPBase* createStereoDelayDSP(int channelCount, double sampleRate);

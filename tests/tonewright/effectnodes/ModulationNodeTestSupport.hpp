#pragma once
// Seams for the modulation and convolution node tests: a kernel that records the wave-table
// calls as well as every set-parameter before passing them on, and a unit class wrapping its
// kernel in one. Rendering through the engine comes from the filter nodes' support.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace modulation_nodes {

struct WaveformCall {
    bool setup; ///< setupWaveform (index holds the size) or setWaveformValue
    std::uint32_t index;
    float value;
};

/// A filternodes::RecordingKernel that also records the wave-table calls.
class WaveformRecordingKernel final : public filternodes::RecordingKernel {
public:
    using RecordingKernel::RecordingKernel;

    void setupWaveform(std::uint32_t size) override {
        waveformCalls.push_back({true, size, 0});
        inner().setupWaveform(size);
    }
    void setWaveformValue(std::uint32_t index, float value) override {
        waveformCalls.push_back({false, index, value});
        inner().setWaveformValue(index, value);
    }

    std::vector<WaveformCall> waveformCalls;
};

template <typename Unit>
using WaveformRecordingUnit = filternodes::RecordingUnit<Unit, WaveformRecordingKernel>;

/// The immediate set-parameters a recording kernel received (what the node's build sends).
inline std::vector<filternodes::SetParameterCall> immediateCalls(const std::vector<filternodes::SetParameterCall>& all) {
    std::vector<filternodes::SetParameterCall> out;
    for (const auto& c : all) {
        if (c.immediate) out.push_back(c);
    }
    return out;
}

/// Upward crossings of the mean per second, from the first to the last crossing.
inline double sweepFrequency(const std::vector<float>& samples, std::size_t from, double rate) {
    double mean = 0;
    for (std::size_t i = from; i < samples.size(); ++i) mean += samples[i];
    mean /= double(samples.size() - from);
    std::vector<double> crossings;
    for (std::size_t i = from + 1; i < samples.size(); ++i) {
        if (samples[i - 1] < mean && samples[i] >= mean) {
            // Linear interpolation between the two frames.
            crossings.push_back(double(i - 1) + (mean - samples[i - 1]) / (samples[i] - samples[i - 1]));
        }
    }
    if (crossings.size() < 2) return 0;
    return double(crossings.size() - 1) * rate / (crossings.back() - crossings.front());
}

/// The calls after the first `from`.
inline std::vector<filternodes::SetParameterCall> callsAfter(const std::vector<filternodes::SetParameterCall>& all,
                                                             std::size_t from) {
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
}

} // namespace modulation_nodes

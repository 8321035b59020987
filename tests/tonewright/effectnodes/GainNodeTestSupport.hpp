#pragma once
// Seams for the gain and mixing node tests: a kernel wrapper that records every set-parameter
// (control thread) and every start-ramp with the frame it came at (render thread, into a fixed
// table), a unit class that wraps its kernel in one, stereo sources with distinct channels, and
// log-line matching.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace gainnodes {

using Call = filternodes::SetParameterCall;

struct RampCall {
    std::uint64_t address;
    float value;
    std::uint32_t duration;
    /// Frames the kernel had processed when the ramp came.
    std::uint64_t frame;
    bool operator==(const RampCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const RampCall& c) {
    return os << "{" << c.address << ", " << c.value << ", " << c.duration << " @" << c.frame << "}";
}

/// A filternodes::RecordingKernel that also records start-ramp calls.
class GainRecordingKernel final : public filternodes::RecordingKernel {
public:
    static constexpr std::size_t kMaximumRamps = 64;

    using RecordingKernel::RecordingKernel;

    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override {
        RecordingKernel::process(frameCount, bufferOffset);
        processed_ += frameCount;
    }
    void startRamp(std::uint64_t address, float value, std::uint32_t duration) override {
        if (rampCount_ < ramps_.size()) ramps_[rampCount_++] = {address, value, duration, processed_};
        RecordingKernel::startRamp(address, value, duration);
    }

    /// Read when nothing renders.
    std::vector<RampCall> ramps() const { return {ramps_.begin(), ramps_.begin() + long(rampCount_)}; }

private:
    std::array<RampCall, kMaximumRamps> ramps_{};
    std::size_t rampCount_ = 0;
    std::uint64_t processed_ = 0;
};

/// The node's own unit class with its kernel wrapped in a GainRecordingKernel; it also counts
/// writes of its bypass.
template <typename Unit>
class GainRecordingUnit : public filternodes::RecordingUnit<Unit, GainRecordingKernel> {
public:
    using filternodes::RecordingUnit<Unit, GainRecordingKernel>::RecordingUnit;
    void setShouldBypassEffect(bool bypass) override {
        bypassWrites.push_back(bypass);
        Unit::setShouldBypassEffect(bypass);
    }
    std::vector<bool> bypassWrites;
};

template <typename Node>
GainRecordingKernel& recorder(const Node& node) {
    auto* kernel = dynamic_cast<GainRecordingKernel*>(node.internalAU()->kernel());
    if (kernel == nullptr) throw std::logic_error("not a recording unit");
    return *kernel;
}

using filternodes::logEntry;

/// A source whose channel c carries sample(c, n) at frame n.
inline std::shared_ptr<platform::AudioNode> stereoSource(std::function<float(std::uint32_t, std::int64_t)> sample) {
    return platform::SourceNode::make(
        [sample = std::move(sample), next = std::int64_t{0}](bool&, const platform::AudioTimeStamp&,
                                                             std::uint32_t frames,
                                                             platform::AudioBufferList& output) mutable {
            for (std::uint32_t i = 0; i < frames; ++i, ++next) {
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = sample(c, next);
            }
            return platform::RenderStatus::NoErr;
        },
        TWSettings::audioFormat());
}

/// The settings' default rate, which the tests render at.
inline constexpr double kRate = 44100;

/// Left: 0.5 · sin at 440 Hz; right: 0.3 · sin at 660 Hz + 0.1 (at kRate).
inline float distinctStereo(std::uint32_t channel, std::int64_t n) {
    const double t = double(n) / kRate;
    return channel == 0 ? float(0.5 * std::sin(2 * M_PI * 440 * t)) : float(0.3 * std::sin(2 * M_PI * 660 * t) + 0.1);
}

/// A constant level on every channel.
inline std::shared_ptr<platform::AudioNode> constantSource(float level) {
    return stereoSource([level](std::uint32_t, std::int64_t) { return level; });
}

} // namespace gainnodes

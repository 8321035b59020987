#pragma once
// Helpers of the pitch shifter, time-pitch and varispeed node tests: the strongest frequency of a
// stretch of a render, a stereo tone that changes frequency at a known input frame, so that
// where the change lands in the output measures the duration, and the order of attachment.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/AudioNode.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/support/Spectrum.hpp"

namespace time_pitch_node_test_support {

/// The strongest frequency of samples[from, from + n) (n a power of two), from the Hann-windowed
/// spectrum with the peak refined by a parabola through the log magnitudes of its bin and the two
/// beside it.
inline double dominantFrequency(const std::vector<float>& samples, std::size_t from, std::size_t n, double rate) {
    if (from + n > samples.size()) return 0;
    const std::vector<float> part(samples.begin() + std::ptrdiff_t(from), samples.begin() + std::ptrdiff_t(from + n));
    const auto spectrum = kxtest::magnitudeSpectrum(part, n);
    const auto peak = std::size_t(std::max_element(spectrum.begin() + 1, spectrum.end() - 1) - spectrum.begin());
    const double a = std::log(spectrum[peak - 1] + 1e-30);
    const double b = std::log(spectrum[peak] + 1e-30);
    const double c = std::log(spectrum[peak + 1] + 1e-30);
    const double denominator = a - 2 * b + c;
    const double offset = denominator != 0 ? 0.5 * (a - c) / denominator : 0;
    return (double(peak) + offset) * rate / double(n);
}

/// Whether the shared engine has both its input node and `node` attached, the input node first.
inline testing::AssertionResult inputNodeAttachedBefore(const std::shared_ptr<platform::AudioNode>& node) {
    const auto nodes = TWManager::engine()->attachedNodes();
    const auto inputAt = std::find_if(nodes.begin(), nodes.end(), [](const auto& attached) {
        return std::dynamic_pointer_cast<platform::InputNode>(attached) != nullptr;
    });
    const auto nodeAt = std::find(nodes.begin(), nodes.end(), node);
    if (inputAt == nodes.end()) return testing::AssertionFailure() << "no input node attached";
    if (nodeAt == nodes.end()) return testing::AssertionFailure() << "the node is not attached";
    if (nodeAt < inputAt) return testing::AssertionFailure() << "the node was attached before the input node";
    return testing::AssertionSuccess();
}

/// A stereo sine of amplitude 0.5 at `before` Hz for input frames [0, switchFrame), then at
/// `after` Hz, with continuous phase. Counts the frames it delivered.
struct SwitchingTone {
    double before = 440;
    double after = 660;
    std::int64_t switchFrame = 88200;
    std::shared_ptr<std::int64_t> delivered = std::make_shared<std::int64_t>(0);

    std::shared_ptr<platform::AudioNode> node() const {
        const double rate = TWSettings::sampleRate();
        return platform::SourceNode::make(
            [tone = *this, rate, phase = 0.0](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                                 platform::AudioBufferList& output) mutable -> platform::OSStatus {
                for (std::uint32_t i = 0; i < frames; ++i) {
                    const std::int64_t n = (*tone.delivered)++;
                    const double frequency = n < tone.switchFrame ? tone.before : tone.after;
                    const auto value = static_cast<float>(0.5 * std::sin(phase));
                    phase = std::fmod(phase + 2 * std::numbers::pi * frequency / rate, 2 * std::numbers::pi);
                    for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = value;
                }
                return platform::RenderStatus::NoErr;
            },
            TWSettings::audioFormat());
    }
};

} // namespace time_pitch_node_test_support

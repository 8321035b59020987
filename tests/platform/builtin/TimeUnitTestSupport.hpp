#pragma once
// Offline renders through the engine for the rate-changing units' tests: a streaming tone source
// that counts what it delivers, a render of a node fed by it, and measures taken from the
// samples alone (zero crossings, where the tone ends).

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "tests/platform/AudioGraphTestSupport.hpp"
#include "tests/support/RenderGuard.hpp"

namespace time_unit_support {

using platform::AudioBufferList;
using platform::AudioFormat;
using platform::AudioTimeStamp;
using platform::OSStatus;

inline constexpr double kRate = kxtest::kGraphRate;

/// What a streaming source delivered: frames in all, and its largest single render.
struct Delivery {
    std::atomic<std::int64_t> frames{0};
    std::atomic<std::uint32_t> largestChunk{0};
};

/// A stereo source that streams, frame after frame whatever time it is asked for: a sine of
/// `frequency` and `amplitude` for `toneFrames` frames, then silence. `poison` frames from
/// `poisonAt` are NaN and infinities instead.
inline std::shared_ptr<platform::SourceNode> streamingTone(double frequency, float amplitude, std::int64_t toneFrames,
                                                           Delivery* delivery = nullptr, std::int64_t poisonAt = -1,
                                                           std::int64_t poison = 0) {
    return platform::SourceNode::make(
        [=, next = std::int64_t{0}](bool&, const AudioTimeStamp&, std::uint32_t frames,
                                    AudioBufferList& output) mutable -> OSStatus {
            if (delivery) {
                delivery->frames.fetch_add(frames, std::memory_order_relaxed);
                if (frames > delivery->largestChunk.load(std::memory_order_relaxed)) {
                    delivery->largestChunk.store(frames, std::memory_order_relaxed);
                }
            }
            for (std::uint32_t i = 0; i < frames; ++i, ++next) {
                float value = next < toneFrames
                                  ? amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency *
                                                                            static_cast<double>(next) / kRate))
                                  : 0.0f;
                if (next >= poisonAt && next < poisonAt + poison) {
                    value = (next % 2) ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
                }
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = value;
            }
            return platform::RenderStatus::NoErr;
        },
        AudioFormat::standard(kRate, 2));
}

/// An offline engine rendering source → node → main mixer (stereo, kRate) in cycles of `cycle`.
struct TimeUnitRig {
    TimeUnitRig(const std::shared_ptr<platform::AudioNode>& source, const std::shared_ptr<platform::AudioNode>& node,
                std::uint32_t cycle = 512)
        : offline(2, cycle), cycleFrames(cycle) {
        const auto format = AudioFormat::standard(kRate, 2);
        offline.engine->attach(source);
        offline.engine->attach(node);
        offline.engine->connect(source, node, 0, 0, format);
        offline.engine->connect(node, offline.engine->mainMixerNode(), format);
        offline.engine->start();
    }

    /// Channel 0 of `frames` more frames (a whole number of cycles).
    std::vector<float> render(std::int64_t frames) {
        std::vector<float> out;
        out.reserve(static_cast<std::size_t>(frames));
        for (std::int64_t done = 0; done < frames; done += cycleFrames) {
            platform::ManualRenderingStatus status;
            {
                const kxtest::RenderThread rendering;
                status = offline.render(cycleFrames);
            }
            EXPECT_EQ(status, platform::ManualRenderingStatus::Success);
            for (std::uint32_t i = 0; i < cycleFrames; ++i) out.push_back(offline.sample(0, i));
        }
        return out;
    }

    kxtest::OfflineEngine offline;
    std::uint32_t cycleFrames;
};

/// Frequency from the rising zero crossings of samples[begin, end), interpolated between frames.
inline double zeroCrossingFrequency(const std::vector<float>& samples, std::size_t begin, std::size_t end) {
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = begin + 1; i < end; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double at = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * kRate / (last - first) : 0;
}

/// The last frame whose magnitude reaches `threshold`, or −1.
inline std::int64_t lastLoudFrame(const std::vector<float>& samples, float threshold) {
    for (std::size_t i = samples.size(); i-- > 0;) {
        if (std::fabs(samples[i]) >= threshold) return static_cast<std::int64_t>(i);
    }
    return -1;
}

/// Whether every sample is finite.
inline ::testing::AssertionResult allFinite(const std::vector<float>& samples) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!std::isfinite(samples[i])) return ::testing::AssertionFailure() << "frame " << i << " is " << samples[i];
    }
    return ::testing::AssertionSuccess();
}

} // namespace time_unit_support

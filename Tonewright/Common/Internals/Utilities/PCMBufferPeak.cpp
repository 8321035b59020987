/*
 * Finds the largest finite sample magnitude in a buffer and the first frame that holds it. The
 * peak function works in two passes: largestMagnitude scans each channel without tracking
 * positions, which lets it use vectors, and a plain search then looks for that exact value. The
 * level behind Peak::min and Peak::setMin is shared by the whole process and plays no part in this
 * scan.
 */
#include "Tonewright/Common/Internals/Utilities/PCMBufferPeak.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>

#include "Platform/Audio/AudioBuffer.hpp"

namespace tw {

namespace {
// Atomic so that threads may read and set it at once; relaxed order is enough because no other
// data is published through it.
std::atomic<float> gPeakMin{-10000.0f};
} // namespace

float Peak::min() { return gPeakMin.load(std::memory_order_relaxed); }
void Peak::setMin(float level) { gPeakMin.store(level, std::memory_order_relaxed); }

namespace {

using Lanes = float __attribute__((vector_size(16), aligned(4), may_alias));
using Bits = std::int32_t __attribute__((vector_size(16)));
// Clears the sign bit of each lane, so -0.5 becomes 0.5.
constexpr Bits kMagnitudeBits = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};

inline Lanes load(const float* at) noexcept { return *reinterpret_cast<const Lanes*>(at); }

/// The largest finite magnitude of `frames` samples `stride` apart (0 when there is none).
float largestMagnitude(const float* samples, std::uint32_t frames, std::size_t stride) {
    constexpr float kLargest = std::numeric_limits<float>::max();
    float largest = 0;
    // Select forms (no branches) so that the contiguous loop vectorises; NaN and infinities fail
    // the first comparison and count as 0.
    std::uint32_t j = 0;
    if (stride == 1) {
        // Two vectors of four lanes (SSE on x86-64, NEON on AArch64), the same selects lane-wise.
        const Lanes limit = {kLargest, kLargest, kLargest, kLargest};
        const Lanes zero = {0.0f, 0.0f, 0.0f, 0.0f};
        Lanes first = zero;
        Lanes second = zero;
        const auto finiteMagnitude = [&](Lanes x) {
            const Lanes magnitude = reinterpret_cast<Lanes>(reinterpret_cast<Bits>(x) & kMagnitudeBits);
            return magnitude <= limit ? magnitude : zero;
        };
        // Takes 8 frames at a time and leaves the rest to the scalar loop: of 20 frames, 0 to 15
        // go here and 16 to 19 there.
        for (; j + 8 <= frames; j += 8) {
            const Lanes a = finiteMagnitude(load(samples + j));
            const Lanes b = finiteMagnitude(load(samples + j + 4));
            first = a > first ? a : first;
            second = b > second ? b : second;
        }
        // Folds the eight lane maxima into the single value that the scalar loop continues from.
        for (int k = 0; k < 4; ++k) {
            largest = first[k] > largest ? first[k] : largest;
            largest = second[k] > largest ? second[k] : largest;
        }
    }
    for (; j < frames; ++j) {
        const float magnitude = std::fabs(samples[j * stride]);
        const float finite = magnitude <= kLargest ? magnitude : 0.0f;
        largest = finite > largest ? finite : largest;
    }
    return largest;
}

} // namespace

std::optional<Peak> peak(const platform::PCMBuffer& buffer) {
    const std::uint32_t frames = buffer.frameLength();
    float* const* data = buffer.floatChannelData();
    if (frames == 0 || data == nullptr) return std::nullopt;
    const platform::AudioFormat& format = buffer.format();
    const std::uint32_t channels = format.channelCount();
    const std::size_t stride = buffer.stride();
    const bool interleaved = format.isInterleaved();
    const auto channel = [&](std::uint32_t c) { return interleaved ? data[0] + c : data[c]; };

    // First the largest magnitude, then the first frame of any channel that holds it.
    Peak result;
    result.amplitude = 0;
    for (std::uint32_t c = 0; c < channels; ++c) {
        result.amplitude = std::max(result.amplitude, largestMagnitude(channel(c), frames, stride));
    }
    result.framePosition = 0;
    // A silent buffer skips the search and reports frame 0 with amplitude 0.
    if (result.amplitude > 0) {
        std::uint32_t first = frames;
        for (std::uint32_t c = 0; c < channels; ++c) {
            const float* samples = channel(c);
            // Each later channel is searched only before the earliest hit so far: a hit at 300 in
            // channel 0 and at 120 in channel 1 gives 120.
            for (std::uint32_t j = 0; j < first; ++j) {
                // Exact equality is dependable here, because the amplitude is one of these samples
                // with only its sign removed and no rounding.
                if (std::fabs(samples[j * stride]) == result.amplitude) {
                    first = j;
                    break;
                }
            }
        }
        result.framePosition = first;
    }
    result.time = static_cast<double>(result.framePosition) / format.sampleRate();
    return result;
}

} // namespace tw

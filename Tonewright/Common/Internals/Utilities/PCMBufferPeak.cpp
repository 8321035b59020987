#include "Tonewright/Common/Internals/Utilities/PCMBufferPeak.hpp"

#include <atomic>
#include <cmath>
#include <cstddef>

#include "Platform/Audio/AudioBuffer.hpp"

namespace tw {

namespace {
std::atomic<float> gPeakMin{-10000.0f};
} // namespace

float Peak::min() { return gPeakMin.load(std::memory_order_relaxed); }
void Peak::setMin(float level) { gPeakMin.store(level, std::memory_order_relaxed); }

std::optional<Peak> peak(const platform::PCMBuffer& buffer) {
    const std::uint32_t frames = buffer.frameLength();
    float* const* data = buffer.floatChannelData();
    if (frames == 0 || data == nullptr) return std::nullopt;
    const platform::AudioFormat& format = buffer.format();
    const std::uint32_t channels = format.channelCount();
    const std::size_t stride = buffer.stride();
    const bool interleaved = format.isInterleaved();
    Peak result;
    result.amplitude = 0;
    for (std::uint32_t c = 0; c < channels; ++c) {
        const float* samples = interleaved ? data[0] + c : data[c];
        for (std::uint32_t j = 0; j < frames; ++j) {
            const float magnitude = std::fabs(samples[j * stride]);
            if (!std::isfinite(magnitude)) continue;
            const bool louder = magnitude > result.amplitude;
            const bool earlier = magnitude == result.amplitude && j < result.framePosition;
            if (louder || earlier) {
                result.amplitude = magnitude;
                result.framePosition = j;
            }
        }
    }
    result.time = static_cast<double>(result.framePosition) / format.sampleRate();
    return result;
}

} // namespace tw

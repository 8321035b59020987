#include "Platform/Audio/AudioFormat.hpp"

#include <cmath>

namespace platform {

AudioFormat::AudioFormat(CommonFormat common, double sampleRate, std::uint32_t channelCount, bool interleaved) {
    const bool valid = std::isfinite(sampleRate) && sampleRate > 0 && channelCount >= 1 &&
                       channelCount <= kMaxChannels && common != CommonFormat::Other;
    if (!valid) return;
    sampleRate_ = sampleRate;
    channelCount_ = channelCount;
    common_ = common;
    interleaved_ = interleaved;
}

AudioFormat AudioFormat::standard(double sampleRate, std::uint32_t channelCount) {
    return AudioFormat(CommonFormat::PCMFloat32, sampleRate, channelCount, false);
}

std::uint32_t AudioFormat::bytesPerSample() const {
    switch (common_) {
    case CommonFormat::PCMFloat32: return 4;
    case CommonFormat::PCMFloat64: return 8;
    case CommonFormat::PCMInt16: return 2;
    case CommonFormat::PCMInt32: return 4;
    case CommonFormat::Other: return 0;
    }
    return 0;
}

} // namespace platform

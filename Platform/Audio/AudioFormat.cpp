/*
 * Builds PCM format values and derives layout tags, sample sizes and settings dictionaries from
 * them. The constructor is the one place that validates; a refused format keeps its default
 * members, and its channel count of 0 is what isEmpty tests.
 */
#include "Platform/Audio/AudioFormat.hpp"

#include <cmath>

#include "Platform/Audio/AudioFormatSettings.hpp"

namespace platform {

AudioFormat::AudioFormat(CommonFormat common, double sampleRate, std::uint32_t channelCount, bool interleaved) {
    const bool valid = std::isfinite(sampleRate) && sampleRate > 0 && channelCount >= 1 &&
                       channelCount <= kMaxChannels && common != CommonFormat::Other;
    // CommonFormat::Other is refused as well. Returning before the first assignment means a format
    // is either set completely or left empty.
    if (!valid) return;
    sampleRate_ = sampleRate;
    channelCount_ = channelCount;
    common_ = common;
    interleaved_ = interleaved;
}

AudioFormat AudioFormat::standard(double sampleRate, std::uint32_t channelCount) {
    return AudioFormat(CommonFormat::PCMFloat32, sampleRate, channelCount, false);
}

AudioFormat AudioFormat::withChannelLayout() const {
    AudioFormat format = *this;
    if (isEmpty()) return format;
    // The tag's low 16 bits hold the channel count, so 6 channels give (147 << 16) | 6;
    // kMaxChannels fits there easily.
    format.layoutTag_ = channelCount_ == 1   ? ChannelLayoutTag::Mono
                        : channelCount_ == 2 ? ChannelLayoutTag::Stereo
                                             : (ChannelLayoutTag::DiscreteInOrder | channelCount_);
    return format;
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

AudioFormatSettings AudioFormat::settings() const {
    if (isEmpty()) return {};
    const bool isFloat = common_ == CommonFormat::PCMFloat32 || common_ == CommonFormat::PCMFloat64;
    // Integers are stored as int64_t, the integer alternative of Value. The depth is in bits:
    // PCMInt16 gives 2 * 8 = 16.
    return AudioFormatSettings{
        {kFormatIDKey, std::int64_t{AudioFormatID::LinearPCM}},
        {kSampleRateKey, sampleRate_},
        {kNumberOfChannelsKey, std::int64_t{channelCount_}},
        {kLinearPCMBitDepthKey, std::int64_t{bytesPerSample()} * 8},
        {kLinearPCMIsFloatKey, isFloat},
        {kLinearPCMIsBigEndianKey, false},
        {kLinearPCMIsNonInterleavedKey, !interleaved_},
    };
}

} // namespace platform

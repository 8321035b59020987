#pragma once
// Audio stream formats. The standard format is 32-bit float, non-interleaved; files also use
// interleaved 16- and 32-bit integer formats. A format the layer refuses is empty.

#include <cstdint>

namespace platform {

class AudioFormatSettings; // Platform/Audio/AudioFormatSettings.hpp

enum class CommonFormat : std::uint8_t { Other = 0, PCMFloat32 = 1, PCMFloat64 = 2, PCMInt16 = 3, PCMInt32 = 4 };

class AudioFormat {
public:
    static constexpr std::uint32_t kMaxChannels = 64;

    /// The empty format: rate 0, no channels.
    AudioFormat() = default;
    /// A PCM format; empty when the rate is not finite and positive or the channel count is
    /// outside 1…kMaxChannels.
    AudioFormat(CommonFormat common, double sampleRate, std::uint32_t channelCount, bool interleaved);
    /// 32-bit float, non-interleaved at that rate and channel count (empty when refused).
    static AudioFormat standard(double sampleRate, std::uint32_t channelCount);

    double sampleRate() const { return sampleRate_; }
    std::uint32_t channelCount() const { return channelCount_; }
    CommonFormat commonFormat() const { return common_; }
    bool isInterleaved() const { return interleaved_; }
    bool isStandard() const { return common_ == CommonFormat::PCMFloat32 && !interleaved_ && !isEmpty(); }
    bool isEmpty() const { return channelCount_ == 0; }
    /// Bytes of one sample of one channel.
    std::uint32_t bytesPerSample() const;
    /// The settings dictionary: format id 'lpcm', rate, channels, bit depth, float,
    /// little-endian, non-interleaved; empty for the empty format.
    AudioFormatSettings settings() const;

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;

private:
    double sampleRate_ = 0;
    std::uint32_t channelCount_ = 0;
    CommonFormat common_ = CommonFormat::Other;
    bool interleaved_ = false;
};

} // namespace platform

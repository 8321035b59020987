#pragma once
// Audio stream formats. The standard format is 32-bit float, non-interleaved; files also use
// interleaved 16- and 32-bit integer formats. A format the layer refuses is empty.

#include <cstdint>
#include <optional>

namespace platform {

class AudioFormatSettings; // Platform/Audio/AudioFormatSettings.hpp

/// Channel layout tags (the platform's values: layout number << 16 | channel count).
namespace ChannelLayoutTag {
inline constexpr std::uint32_t Mono = (100u << 16) | 1;
inline constexpr std::uint32_t Stereo = (101u << 16) | 2;
/// Discrete channels in order; or-ed with the channel count.
inline constexpr std::uint32_t DiscreteInOrder = 147u << 16;
} // namespace ChannelLayoutTag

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
    /// The channel layout tag, when the format carries one (ChannelLayoutTag).
    std::optional<std::uint32_t> channelLayoutTag() const { return layoutTag_; }
    /// This format with the layout that fits its channel count (mono, stereo, else discrete in
    /// order); the empty format stays empty.
    AudioFormat withChannelLayout() const;
    /// Bytes of one sample of one channel.
    std::uint32_t bytesPerSample() const;
    /// The settings dictionary: format id 'lpcm', rate, channels, bit depth, float,
    /// little-endian, non-interleaved; empty for the empty format.
    AudioFormatSettings settings() const;

    /// Formats compare by sample format, rate, channels and interleaving; the layout is an
    /// annotation and does not take part.
    friend bool operator==(const AudioFormat& a, const AudioFormat& b) {
        return a.sampleRate_ == b.sampleRate_ && a.channelCount_ == b.channelCount_ && a.common_ == b.common_ &&
               a.interleaved_ == b.interleaved_;
    }

private:
    double sampleRate_ = 0;
    std::uint32_t channelCount_ = 0;
    CommonFormat common_ = CommonFormat::Other;
    bool interleaved_ = false;
    std::optional<std::uint32_t> layoutTag_;
};

} // namespace platform

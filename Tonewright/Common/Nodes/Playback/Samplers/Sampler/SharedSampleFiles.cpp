#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/SharedSampleFiles.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Native/Core/SampleAudio.hpp"
#include "Tonewright/Native/Kernels/WavPackDecoding.hpp"

namespace tw {

using TonewrightCore::SampleAudio;
using TonewrightCore::SampleAudioCache;

std::shared_ptr<const SampleAudio> sharedWavPackAudio(const std::filesystem::path& file) {
    return SampleAudioCache::shared().obtain(file, [&]() -> std::shared_ptr<const SampleAudio> {
        std::optional<DecodedSamples> decoded = decodeWavPack(file.c_str());
        if (!decoded || decoded->channelCount < 0 || decoded->sampleCount < 0) return nullptr;
        const auto channels = static_cast<std::size_t>(decoded->channelCount);
        const auto frames = static_cast<std::size_t>(decoded->sampleCount);
        if (decoded->data.size() < channels * frames) return nullptr;
        auto audio = std::make_shared<SampleAudio>();
        audio->sampleRate = decoded->sampleRate;
        audio->channelCount = decoded->channelCount;
        audio->sampleCount = decoded->sampleCount;
        if (channels <= 1) {
            decoded->data.resize(frames);
            audio->values = std::move(decoded->data);
            return audio;
        }
        audio->values.resize(channels * frames);
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < frames; ++i) audio->values[c * frames + i] = decoded->data[i * channels + c];
        return audio;
    });
}

std::shared_ptr<const SampleAudio> sharedAudioFileAudio(const std::filesystem::path& file) {
    return SampleAudioCache::shared().obtain(file, [&]() -> std::shared_ptr<const SampleAudio> {
        TWAudioFile audioFile{file};
        const double rate = audioFile.sampleRate();
        const std::int64_t length = audioFile.samplesCount();
        const std::uint32_t channels = audioFile.channelCount();
        if (length < 0 || length > std::numeric_limits<std::int32_t>::max() ||
            channels > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
            return nullptr;
        const std::optional<TWAudioFile::ChannelData>& channelData = audioFile.floatChannelData();
        if (!channelData || channelData->size() < channels) return nullptr;
        // Sized by the frames read, never by the length the header claims; a channel shorter than
        // the longest ends in silence.
        std::size_t frames = 0;
        for (std::size_t c = 0; c < channels; ++c) frames = std::max(frames, (*channelData)[c].size());
        frames = std::min(frames, static_cast<std::size_t>(length));
        if (frames == 0 && length > 0) return nullptr;
        auto audio = std::make_shared<SampleAudio>();
        audio->sampleRate = static_cast<float>(rate);
        audio->channelCount = static_cast<int>(channels);
        audio->sampleCount = static_cast<int>(frames);
        audio->values.assign(std::size_t{channels} * frames, 0.0f);
        for (std::size_t c = 0; c < channels; ++c) {
            const std::vector<float>& channel = (*channelData)[c];
            std::copy_n(channel.begin(), std::min(frames, channel.size()),
                        audio->values.begin() + static_cast<std::ptrdiff_t>(c * frames));
        }
        return audio;
    });
}

} // namespace tw

/*
 * Decodes sample files into SampleAudio records whose values lie channel after channel, each
 * channel holding sampleCount values. Both functions pass the path and a decoding lambda to the
 * one shared cache, and the lambda answers nullptr when the file can't be used. The lambdas
 * capture the path by reference, so they are valid only during the call that receives them.
 */
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/SharedSampleFiles.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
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
        // Negative counts are refused before the casts below, which would turn them into huge
        // sizes.
        if (!decoded || decoded->channelCount < 0 || decoded->sampleCount < 0) return nullptr;
        const auto channels = static_cast<std::size_t>(decoded->channelCount);
        const auto frames = static_cast<std::size_t>(decoded->sampleCount);
        // The copy loop reads channels * frames values, so a shorter buffer would be read past its
        // end.
        if (decoded->data.size() < channels * frames) return nullptr;
        auto audio = std::make_shared<SampleAudio>();
        audio->sampleRate = decoded->sampleRate;
        audio->channelCount = decoded->channelCount;
        audio->sampleCount = decoded->sampleCount;
        // With one channel, interleaved and channel-by-channel order are the same, so the buffer
        // is moved instead of copied.
        if (channels <= 1) {
            decoded->data.resize(frames);
            audio->values = std::move(decoded->data);
            return audio;
        }
        audio->values.resize(channels * frames);
        // Stereo with 3 frames goes from L0 R0 L1 R1 L2 R2 to L0 L1 L2 R0 R1 R2: R0 moves from
        // index 0 * 2 + 1 = 1 to 1 * 3 + 0 = 3.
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
        // The record stores both counts as int, so larger ones are refused before the narrowing
        // casts.
        if (length < 0 || length > std::numeric_limits<std::int32_t>::max() ||
            channels > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
            return nullptr;
        // Decoded straight into one interleaved buffer that grows with the frames the file really
        // holds, never with the length its header claims (room for the first block only), then
        // laid out channel after channel. A decoding failure keeps the frames read before it.
        constexpr std::int64_t kBlockFrames = 65536;
        std::vector<float> interleaved;
        std::size_t frames = 0;
        try {
            interleaved.reserve(static_cast<std::size_t>(std::min(length, kBlockFrames)) * channels);
            while (channels > 0 && static_cast<std::int64_t>(frames) < length) {
                // A length of 150000 frames is asked for as 65536, 65536 and 18928.
                const std::int64_t want = std::min(kBlockFrames, length - static_cast<std::int64_t>(frames));
                interleaved.resize((frames + static_cast<std::size_t>(want)) * channels);
                // The pointer is taken anew in each round because the resize above may have moved
                // the buffer.
                const std::int64_t got = audioFile.readInterleavedFloats(interleaved.data() + frames * channels, want);
                frames += static_cast<std::size_t>(std::max<std::int64_t>(got, 0));
                // A short read ends the loop; its frames are already counted.
                if (got < want) break;
            }
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        // A file that claims frames but yields none fails, whereas a length of 0 gives an empty
        // record.
        if (frames == 0 && length > 0) return nullptr;
        auto audio = std::make_shared<SampleAudio>();
        audio->sampleRate = static_cast<float>(rate);
        audio->channelCount = static_cast<int>(channels);
        audio->sampleCount = static_cast<int>(frames);
        if (channels == 1) {
            // Cuts off the part of the last block that was requested but not filled.
            interleaved.resize(frames);
            audio->values = std::move(interleaved);
            return audio;
        }
        audio->values.resize(std::size_t{channels} * frames);
        for (std::size_t c = 0; c < channels; ++c) {
            float* channel = audio->values.data() + c * frames;
            const float* source = interleaved.data() + c;
            for (std::size_t i = 0; i < frames; ++i) channel[i] = source[i * channels];
        }
        return audio;
    });
}

} // namespace tw

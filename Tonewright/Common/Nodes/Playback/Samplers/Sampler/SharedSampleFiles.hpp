#pragma once
// Sample files decoded once for the whole process (TonewrightCore::SampleAudioCache): every
// sampler of every instance that plays a file holds the same read-only audio.

#include <filesystem>
#include <memory>

namespace TonewrightCore {
struct SampleAudio;
} // namespace TonewrightCore

namespace tw {

/// A WavPack file's audio (tw::decodeWavPack, de-interleaved); null when it cannot be decoded.
std::shared_ptr<const TonewrightCore::SampleAudio> sharedWavPackAudio(const std::filesystem::path& file);

/// An audio file's audio as TWSampler::loadTWAudioFile loads it: every channel, as long as the
/// frames read and never longer than the header claims. Throws platform::Error when the file
/// cannot be opened (as TWAudioFile does); null when it is too long for the sampler (2^31 − 1
/// frames) or its samples cannot be read.
std::shared_ptr<const TonewrightCore::SampleAudio> sharedAudioFileAudio(const std::filesystem::path& file);

} // namespace tw

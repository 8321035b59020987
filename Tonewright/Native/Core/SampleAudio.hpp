#pragma once
// Decoded sample audio shared by every sampler of the process that plays the same file: decoded
// once, read-only from then on, freed when its last holder lets go.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace TonewrightCore {

/// One sample's audio, one channel after another (the sampler's layout). Never written once
/// made: samplers of any instance read it at once.
struct SampleAudio {
    float sampleRate = 0;
    int channelCount = 0;
    /// Frames per channel.
    int sampleCount = 0;
    /// channelCount · sampleCount values.
    std::vector<float> values;
};

/// The process's decoded sample files, by file: a file is decoded once while any sampler holds
/// its audio, and decoded again once all have let go (then freed) or once the file has changed
/// on disk (its size or modification time). Any thread but a render thread: look-ups lock.
class SampleAudioCache {
public:
    using Decode = std::function<std::shared_ptr<const SampleAudio>()>;

    static SampleAudioCache& shared();

    /// The file's audio: the one held already, else what `decode` makes (not kept when null).
    /// Callers asking for one file at once wait for the first one's decoding and share its
    /// result; other files decode meanwhile. What `decode` throws reaches the caller. A file
    /// that cannot be looked at on disk is decoded every time, not kept.
    std::shared_ptr<const SampleAudio> obtain(const std::filesystem::path& file, const Decode& decode);

    /// The files whose audio is held now.
    std::size_t heldFiles();
    /// The values held by all of them.
    std::size_t heldValues();

private:
    struct Key {
        std::string path;
        std::uintmax_t size = 0;
        std::int64_t modified = 0;
        bool operator<(const Key& other) const {
            return std::tie(path, size, modified) < std::tie(other.path, other.size, other.modified);
        }
    };
    struct Entry {
        std::mutex decoding;
        std::weak_ptr<const SampleAudio> audio;
    };

    std::mutex mutex_;
    std::map<Key, std::shared_ptr<Entry>> entries_;
};

} // namespace TonewrightCore

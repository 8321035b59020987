#include "Tonewright/Native/Core/SampleAudio.hpp"

#include <chrono>
#include <system_error>

namespace TonewrightCore {

SampleAudioCache& SampleAudioCache::shared() {
    static auto* cache = new SampleAudioCache; // outlives static destruction: samplers may go later
    return *cache;
}

std::shared_ptr<const SampleAudio> SampleAudioCache::obtain(const std::filesystem::path& file, const Decode& decode) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    const std::uintmax_t size = error ? 0 : std::filesystem::file_size(absolute, error);
    const auto modified = error ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(absolute, error);
    if (error) return decode();
    const Key key{absolute.lexically_normal().string(), size,
                  std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count()};

    std::shared_ptr<Entry> entry;
    {
        const std::lock_guard lock(mutex_);
        // Entries whose audio has gone are dropped on the way, so the map holds no more than the
        // files in use. An entry only the map holds is decoded by no one (taking it needs this
        // lock), so its own lock is free; taking it orders the read after the last decode's write.
        std::erase_if(entries_, [](const auto& item) {
            if (item.second.use_count() != 1) return false;
            const std::lock_guard decoded(item.second->decoding);
            return item.second->audio.expired();
        });
        std::shared_ptr<Entry>& slot = entries_[key];
        if (!slot) slot = std::make_shared<Entry>();
        entry = slot;
    }
    const std::lock_guard decoding(entry->decoding);
    if (std::shared_ptr<const SampleAudio> held = entry->audio.lock()) return held;
    std::shared_ptr<const SampleAudio> audio = decode();
    entry->audio = audio;
    return audio;
}

std::size_t SampleAudioCache::heldFiles() {
    std::size_t count = 0;
    const std::lock_guard lock(mutex_);
    for (const auto& [key, entry] : entries_) {
        const std::lock_guard decoding(entry->decoding);
        count += entry->audio.expired() ? 0 : 1;
    }
    return count;
}

std::size_t SampleAudioCache::heldValues() {
    std::size_t count = 0;
    const std::lock_guard lock(mutex_);
    for (const auto& [key, entry] : entries_) {
        const std::lock_guard decoding(entry->decoding);
        if (const auto audio = entry->audio.lock()) count += audio->values.size();
    }
    return count;
}

} // namespace TonewrightCore

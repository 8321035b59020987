#pragma once
// Files and an offline graph for the player node's tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Audio/PlayerNode.hpp"
#include "tests/platform/AudioGraphTestSupport.hpp"

namespace kxtest {

/// A folder of its own under the system's temporary folder, removed with the object.
struct PlayerTempFolder {
    PlayerTempFolder() {
        path = std::filesystem::temp_directory_path() /
               ("kx-player-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(path);
    }
    ~PlayerTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    static int& counter() {
        static int value = 0;
        return value;
    }
    std::filesystem::path path;
};

/// Writes a 32-bit float file whose channel c, frame i holds sample(c, i).
inline void writeFloatFile(const std::filesystem::path& path, double rate, std::uint32_t channels,
                           std::uint32_t frames, const std::function<float(std::uint32_t, std::uint32_t)>& sample) {
    auto file = platform::AudioFile::openForWriting(path, AudioFormat::standard(rate, channels).settings());
    auto buffer = platform::PCMBuffer::make(file->processingFormat(), frames);
    for (std::uint32_t c = 0; c < channels; ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) buffer->floatChannelData()[c][i] = sample(c, i);
    }
    buffer->setFrameLength(frames);
    file->write(*buffer);
}

/// Rising zero crossings per second over samples[from …]: a tone's frequency.
inline double risingCrossingRate(const std::vector<float>& samples, std::size_t from, double rate) {
    std::size_t first = 0, last = 0, count = 0;
    for (std::size_t i = from + 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (count++ == 0) first = i;
            last = i;
        }
    }
    return count > 1 ? double(count - 1) * rate / double(last - first) : 0;
}

/// An offline engine at 48 kHz with a player feeding its main mixer.
struct OfflinePlayer {
    explicit OfflinePlayer(std::uint32_t channels = 2, std::uint32_t maximumFrames = 4096)
        : offline(channels, maximumFrames), player(platform::PlayerNode::make(AudioFormat::standard(kGraphRate, channels))) {
        offline.engine->attach(player);
        offline.engine->connect(player, offline.engine->mainMixerNode(), offline.format);
        offline.engine->start();
    }
    /// Renders `total` frames in cycles of `cycle` and appends channel `channel` to `out`.
    void render(std::uint32_t total, std::uint32_t cycle, std::vector<float>& out, std::uint32_t channel = 0) {
        for (std::uint32_t done = 0; done < total; done += cycle) {
            const std::uint32_t n = std::min(cycle, total - done);
            ASSERT_EQ(offline.render(n), platform::ManualRenderingStatus::Success);
            for (std::uint32_t i = 0; i < n; ++i) out.push_back(offline.sample(channel, i));
        }
    }

    OfflineEngine offline;
    std::shared_ptr<platform::PlayerNode> player;
};

} // namespace kxtest

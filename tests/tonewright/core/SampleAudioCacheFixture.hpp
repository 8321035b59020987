#pragma once
// A counting decoder and temporary sample files for the tests of the decoded-sample cache.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Tonewright/Native/Core/SampleAudio.hpp"
#include "tests/support/TempFolders.hpp"

namespace sample_audio_cache_test {

using TonewrightCore::SampleAudio;
using TonewrightCore::SampleAudioCache;

/// A decoder that counts its calls and makes `frames` frames of a ramp.
struct CountingDecoder {
    std::atomic<int> calls{0};
    SampleAudioCache::Decode decoder(int frames) {
        return [this, frames] {
            calls.fetch_add(1);
            auto audio = std::make_shared<SampleAudio>();
            audio->sampleRate = 44100;
            audio->channelCount = 1;
            audio->sampleCount = frames;
            for (int i = 0; i < frames; ++i) audio->values.push_back(float(i) / float(frames));
            return std::shared_ptr<const SampleAudio>(std::move(audio));
        };
    }
};

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

struct SampleAudioCacheFixture : ::testing::Test {
    kxtest::ScopedFolders folders;
    SampleAudioCache& cache = SampleAudioCache::shared();
    std::filesystem::path file(const std::string& name, const std::string& text = "sample") {
        const std::filesystem::path path = folders.root() / name;
        writeFile(path, text);
        return path;
    }
};

} // namespace sample_audio_cache_test

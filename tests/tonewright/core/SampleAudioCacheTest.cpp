// The process's decoded sample files: one decode per file while its audio is held, shared by
// every holder, decoded again once all let go or once the file changes. A sample buffer plays
// shared audio without a copy and never writes it.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Tonewright/Native/Core/SampleAudio.hpp"
#include "Tonewright/Native/Core/SampleBuffer.hpp"
#include "tests/tonewright/core/SampleAudioCacheFixture.hpp"

namespace sample_audio_cache_test {

struct SampleAudioCacheTest : SampleAudioCacheFixture {};

TEST_F(SampleAudioCacheTest, OneDecodeWhileHeldAndAgainOnceAllLetGo) {
    const std::size_t before = cache.heldFiles();
    CountingDecoder decode;
    const auto path = file("a.wav");
    auto first = cache.obtain(path, decode.decoder(8));
    // Named another way, the same file.
    auto second = cache.obtain(folders.root() / "." / "a.wav", decode.decoder(8));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(decode.calls.load(), 1);
    EXPECT_EQ(cache.heldFiles(), before + 1);
    EXPECT_GE(cache.heldValues(), 8u);

    const auto other = cache.obtain(file("b.wav"), decode.decoder(4));
    EXPECT_NE(other, first);
    EXPECT_EQ(decode.calls.load(), 2);

    first.reset();
    EXPECT_EQ(cache.heldFiles(), before + 2) << "held while one holder is left";
    second.reset();
    EXPECT_EQ(cache.heldFiles(), before + 1) << "freed with its last holder";
    const auto again = cache.obtain(path, decode.decoder(8));
    EXPECT_EQ(decode.calls.load(), 3) << "decoded again once all had let go";
}

// A changed file (its size here) is decoded again; a file that is not there, and a decode that
// fails (null, or thrown), are kept by no one, so the next ask decodes again.
TEST_F(SampleAudioCacheTest, ChangedMissingAndFailedFilesAreDecodedAgain) {
    CountingDecoder decode;
    const auto path = file("c.wav", "short");
    const auto old = cache.obtain(path, decode.decoder(2));
    writeFile(path, "longer than before");
    const auto changed = cache.obtain(path, decode.decoder(3));
    EXPECT_NE(changed, old);
    EXPECT_EQ(changed->sampleCount, 3);
    EXPECT_EQ(old->sampleCount, 2) << "what was held stays as it was";
    EXPECT_EQ(decode.calls.load(), 2);

    const auto missing = folders.root() / "missing.wav";
    const auto one = cache.obtain(missing, decode.decoder(2));
    const auto two = cache.obtain(missing, decode.decoder(2));
    EXPECT_NE(one, two);
    EXPECT_EQ(decode.calls.load(), 4);

    const auto failing = file("d.wav");
    EXPECT_EQ(cache.obtain(failing, [] { return std::shared_ptr<const SampleAudio>(); }), nullptr);
    EXPECT_THROW(cache.obtain(failing, []() -> std::shared_ptr<const SampleAudio> { throw std::runtime_error("bad"); }),
                 std::runtime_error);
    EXPECT_NE(cache.obtain(failing, decode.decoder(5)), nullptr);
    EXPECT_EQ(decode.calls.load(), 5);
}

// A buffer made of shared audio plays its values where they lie, writes none of them, and holds
// the audio until it is given other data or goes.
TEST(SampleBufferShareTest, PlaysSharedAudioWithoutACopyAndNeverWritesIt) {
    auto audio = std::make_shared<SampleAudio>();
    audio->sampleRate = 48000;
    audio->channelCount = 2;
    audio->sampleCount = 3;
    audio->values = {1, 2, 3, 4, 5, 6};
    const std::shared_ptr<const SampleAudio> shared = std::move(audio);
    {
        TonewrightCore::SampleBuffer a, b;
        ASSERT_TRUE(a.share(shared));
        ASSERT_TRUE(b.share(shared));
        EXPECT_EQ(a.samples, shared->values.data());
        EXPECT_EQ(b.samples, a.samples);
        EXPECT_EQ(a.channelCount, 2);
        EXPECT_EQ(a.sampleCount, 3);
        EXPECT_EQ(a.sampleRate, 48000);
        EXPECT_EQ(a.valueCount(), 6u);
        EXPECT_EQ(a.endPoint, 2);
        EXPECT_EQ(a.loopEndPoint, 2);
        a.setData(0, -1);
        EXPECT_EQ(shared->values[0], 1) << "shared audio is never written";
        EXPECT_EQ(shared.use_count(), 3);
        ASSERT_TRUE(a.init(44100, 1, 4));
        EXPECT_NE(a.samples, shared->values.data());
        a.setData(0, 0.5f);
        EXPECT_EQ(a.samples[0], 0.5f) << "data of its own is written";
        EXPECT_EQ(shared.use_count(), 2);
    }
    EXPECT_EQ(shared.use_count(), 1);

    // Audio whose values do not match its size, and none at all, are refused.
    auto broken = std::make_shared<SampleAudio>();
    broken->channelCount = 1;
    broken->sampleCount = 10;
    broken->values = {1, 2};
    TonewrightCore::SampleBuffer refused;
    EXPECT_FALSE(refused.share(broken));
    EXPECT_EQ(refused.samples, nullptr);
    EXPECT_FALSE(refused.share(nullptr));
    EXPECT_EQ(refused.valueCount(), 0u);
}

} // namespace sample_audio_cache_test

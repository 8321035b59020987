// The app's SFZ map reader replacing a sampler's sound while its unit renders and notes arrive
// from another thread: the render side never reads freed samples (AddressSanitizer), never races
// (ThreadSanitizer), never allocates or waits, and plays each newly loaded set.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "Kestrix/Audio/TWSampler+moreSFZ.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/TempFolders.hpp"
#include "tests/tonewright/sampler/NodeRender.hpp"

namespace more_sfz_concurrency_test {

namespace fs = std::filesystem;

// Writes 4410 mono frames, a tenth of a second at 44100 Hz. The period is in frames: 100 gives 441
// Hz, 20 gives 2205 Hz.
void writeSquareWav(const fs::path& path, std::size_t period) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path;
    std::vector<short> values(4410);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = i % period < period / 2 ? 8000 : -8000;
    sf_write_short(file, values.data(), static_cast<sf_count_t>(values.size()));
    sf_close(file);
}

class MoreSFZConcurrency : public kxtest::FoldersTest {};

TEST_F(MoreSFZConcurrency, ReloadingWhileTheUnitRendersAndNotesPlay) {
    const fs::path folder = folders().root() / "maps";
    fs::create_directories(folder / "samples");
    writeSquareWav(folder / "samples" / "low.wav", 100);
    writeSquareWav(folder / "samples" / "high.wav", 20);
    // Both maps cover keys 0 to 127 without a gap, so a note from the note thread finds a region
    // whichever map is loaded. They differ in slashes, loop modes and key splits, so each reload
    // changes the mapping too.
    std::ofstream(folder / "a.sfz") << "<global> loop_mode=loop_continuous\n"
                                       "<region> lokey=0 hikey=63 pitch_keycenter=48 sample=samples\\low.wav\n"
                                       "<region> lokey=64 hikey=127 pitch_keycenter=72 sample=samples\\high.wav\n";
    std::ofstream(folder / "b.sfz") << "<region> key=60 loop_mode=one_shot sample=samples/high.wav\n"
                                       "<region> lokey=0 hikey=59 sample=samples/low.wav\n"
                                       "<region> lokey=61 hikey=127 loop_mode=no_loop sample=samples/low.wav\n";

    const auto node = TWSampler::make({.releaseDuration = 0.01});
    TWSamplerAudioUnit& unit = *node->internalAU();
    constexpr std::uint32_t kFrames = 256;
    unit.setMaximumFramesToRender(kFrames);
    unit.allocateRenderResources();

    std::atomic<bool> running{true};
    std::atomic<std::uint64_t> renders{0};
    std::atomic<std::uint64_t> soundingRenders{0};
    std::atomic<bool> finite{true};
    std::thread renderThread([&] {
        // The buffers are allocated before the guard below is made, because from then on this
        // thread may not allocate.
        const std::uint32_t channels = (*unit.outputBusses())[0].format().channelCount();
        std::vector<std::vector<float>> out(channels, std::vector<float>(kFrames));
        platform::AudioBufferList list;
        list.numberBuffers = channels;
        for (std::uint32_t c = 0; c < channels; ++c) list.buffers[c] = {1, kFrames * sizeof(float), out[c].data()};
        platform::AudioTimeStamp time;
        time.flags = platform::TimeStampFlag::SampleTimeValid;
        const kxtest::RenderThread rendering;
        while (running.load()) {
            platform::RenderActionFlags flags = 0;
            unit.render(flags, time, kFrames, 0, list, {});
            // The sample time advances by one block per render, so the unit sees one unbroken
            // timeline across all reloads.
            time.sampleTime += kFrames;
            float peak = 0;
            for (const auto& channel : out) {
                for (float v : channel) {
                    if (!std::isfinite(v)) finite.store(false);
                    peak = std::max(peak, std::fabs(v));
                }
            }
            // Counted before renders, so that whoever sees this render counted also sees whether
            // it had sound.
            if (peak > 0) soundingRenders.fetch_add(1);
            renders.fetch_add(1);
            std::this_thread::yield();
        }
    });
    std::thread noteThread([&] {
        for (unsigned i = 0; running.load(); ++i) {
            // Starts run through notes 36 to 95 and each stop lies 30 notes ahead. Note 36 starts
            // at i = 0 and is stopped at i = 30, so about 30 notes are held at a time.
            node->playWithAdjustment(static_cast<std::uint8_t>(36 + i % 60), 100, 0, 0);
            node->stop(static_cast<std::uint8_t>(36 + (i + 30) % 60));
            std::this_thread::yield();
        }
    });

    constexpr int kRounds = 40;
    int heardRounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Loads on the test's own thread, with the other two threads still running. Even rounds
        // load a.sfz, odd rounds b.sfz.
        loadSFZAndFixBackslash(*node, folder / (round % 2 == 0 ? "a.sfz" : "b.sfz"));
        // Wait for the set to be heard: a few renders on, some render has sound in it.
        const std::uint64_t sounding = soundingRenders.load();
        // Both counts are taken after the load has returned, so the sound waited for is counted
        // after the new set was loaded.
        const std::uint64_t start = renders.load();
        // The wait is bounded, so a set that stays silent ends as a missing round in heardRounds
        // and not as a hang.
        for (long wait = 0; wait < 1'000'000 && (renders.load() < start + 4 || soundingRenders.load() == sounding);
             ++wait) {
            std::this_thread::yield();
        }
        if (soundingRenders.load() > sounding) ++heardRounds;
    }
    // Both threads must have ended before the render resources go, since the render thread uses
    // them until its loop sees the flag.
    running.store(false);
    noteThread.join();
    renderThread.join();
    unit.deallocateRenderResources();

    EXPECT_TRUE(finite.load());
    EXPECT_EQ(heardRounds, kRounds);
    // A dropped command could lose a note or part of a reload without any other sign, so none is
    // allowed under this load.
    EXPECT_EQ(samplertest::kernelOf(*node).droppedCommandCount(), 0u);
}

} // namespace more_sfz_concurrency_test

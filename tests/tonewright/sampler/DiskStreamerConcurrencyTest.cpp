// The disk streamer's unit rendered on one thread, live and offline, while another loads files,
// moves the play, changes its settings and swaps its handlers.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "TempFolder.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Units/TWDiskStreamerAudioUnit.hpp"
#include "Tonewright/Native/Units/TWWaveTableAudioUnit.hpp"
#include "tests/support/AudioMeasure.hpp"

namespace disk_streamer_concurrency_test {

// Drives a playing unit from the test's thread while a second thread renders it in cycles of 256
// frames, so control calls can land in the middle of a render. The threads share the unit, a stop
// flag and a count of finished cycles; the control thread waits on that count, which spreads its
// calls over many renders. The renderer notes faults in atomics, and the tests check them once it
// has been joined. Render resources are released after the join too, so no cycle runs while they
// go.
class DiskStreamerConcurrency : public samplertest::TempFolderTest {};

TEST_F(DiskStreamerConcurrency, RenderingWhileTheControlThreadLoadsSeeksAndSwapsHandlers) {
    std::vector<std::filesystem::path> files;
    for (std::size_t channels : {1U, 2U}) {
        std::vector<std::vector<float>> data(channels, std::vector<float>(40000));
        for (auto& channel : data) {
            for (std::size_t f = 0; f < channel.size(); ++f) channel[f] = std::sin(0.01F * static_cast<float>(f));
        }
        files.push_back(folder_ / ("f" + std::to_string(channels) + ".wav"));
        ASSERT_TRUE(kxtest::writeWav(files.back(), data, TWSettings::sampleRate(), 32));
    }
    // Live, and offline, where a render that misses waits for the reader.
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline);
        auto unit = platform::AudioUnit::make<TWDiskStreamerAudioUnit>(platform::ComponentDescription{}, 0);
        unit->setMaximumFramesToRender(256);
        unit->allocateRenderResources();
        unit->setRenderingOffline(offline);
        unit->loadFile(files[0].string());
        // Both files hold 40000 frames, so these ranges fit whichever one is loaded later.
        unit->setEndPoint(40000);
        unit->setLoopEndPoint(40000);
        unit->setLoop(true);
        unit->start();

        std::atomic<bool> done{false};
        std::atomic<int> cycles{0};
        std::atomic<bool> finite{true};
        std::thread renderer([&] {
            std::vector<float> left(256);
            std::vector<float> right(256);
            while (!done.load()) {
                platform::AudioBufferList list;
                list.numberBuffers = 2;
                list.buffers[0] = {1, 256 * 4, left.data()};
                list.buffers[1] = {1, 256 * 4, right.data()};
                platform::RenderActionFlags flags = 0;
                platform::AudioTimeStamp stamp;
                unit->render(flags, stamp, 256, 0, list, {});
                for (float x : left) {
                    // NaN compares false with 1, hence the separate isfinite test. The files hold
                    // sines, so a value beyond ±1 is in neither of them.
                    if (!std::isfinite(x) || std::fabs(x) > 1.0F) finite.store(false);
                }
                cycles.fetch_add(1);
            }
        });
        std::atomic<int> calls{0};
        for (int i = 0; i < 200; ++i) {
            // Files alternate every 20 steps: i = 0 loads the mono one, i = 20 the stereo one, i =
            // 40 the mono one again, so the channel count changes under a running play.
            if (i % 20 == 0) unit->loadFile(files[static_cast<std::size_t>(i / 20) % 2].string());
            unit->seekTo(i * 150.0);
            unit->setRate(i % 3 == 0 ? -1.5 : 1.5);
            // Both handlers hold calls by reference. The renderer is joined before calls leaves
            // scope, so no cycle can reach it too late.
            unit->setLoopCallback([&calls] { calls.fetch_add(1); });
            unit->setCompletionHandler([&calls] { calls.fetch_add(1); });
            if (i % 7 == 0) unit->rewind();
            if (i % 11 == 0) unit->start();
            // The first cycle counted after this may have begun before the changes above. The
            // second must have begun after them, so each step is rendered for at least one whole
            // cycle.
            const int seen = cycles.load();
            while (cycles.load() < seen + 2) std::this_thread::yield();
        }
        done.store(true);
        renderer.join();
        EXPECT_TRUE(finite.load());
        unit->deallocateRenderResources();
    }
}

TEST_F(DiskStreamerConcurrency, WaveTableTakesUpNewTablesOnlyBetweenCycles) {
    // Every load is one constant value: a cycle that mixed two tables would show two values.
    auto unit = platform::AudioUnit::make<TWWaveTableAudioUnit>(platform::ComponentDescription{}, 0);
    unit->setMaximumFramesToRender(256);
    unit->allocateRenderResources();
    ASSERT_TRUE(unit->setupAudioFileTable(2 * 4096));
    // The loop ends at 4000, inside the 4096 samples of each load, so the end of the data never
    // enters a cycle.
    unit->setEndPoint(4000);
    unit->setLoopEndPoint(4000);
    unit->setLoop(true);
    unit->start();
    std::atomic<bool> done{false};
    std::atomic<int> cycles{0};
    std::atomic<int> mixed{0};
    std::thread renderer([&] {
        std::vector<float> left(256);
        std::vector<float> right(256);
        while (!done.load()) {
            platform::AudioBufferList list;
            list.numberBuffers = 2;
            list.buffers[0] = {1, 256 * 4, left.data()};
            list.buffers[1] = {1, 256 * 4, right.data()};
            platform::RenderActionFlags flags = 0;
            platform::AudioTimeStamp stamp;
            unit->render(flags, stamp, 256, 0, list, {});
            for (float x : left) {
                // Comparing with the cycle's own first sample needs no knowledge of which load it
                // took up. This counts differing samples, not cycles.
                if (x != left[0]) mixed.fetch_add(1);
            }
            cycles.fetch_add(1);
        }
    });
    std::vector<float> samples(4096);
    // Values run from 0.01 to 1.00, so neighbouring loads differ and none of them is silence.
    for (int i = 1; i <= 100; ++i) {
        std::fill(samples.begin(), samples.end(), static_cast<float>(i) / 100.0F);
        ASSERT_TRUE(unit->loadAudioData(samples.data(), 4096, TWSettings::sampleRate(), 1));
        const int seen = cycles.load();
        while (cycles.load() < seen + 1) std::this_thread::yield();
    }
    done.store(true);
    renderer.join();
    EXPECT_EQ(mixed.load(), 0);
    unit->deallocateRenderResources();
}

} // namespace disk_streamer_concurrency_test

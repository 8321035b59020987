// The platform wrappers driven on the control thread (parameters, mix, switching, read-outs)
// while the engine renders them on another.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "PlatformWrapperTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace platform_wrapper_concurrency_test {

class PlatformWrapperConcurrency : public platformwrappers::RegistryKeepingTest {};

TEST_F(PlatformWrapperConcurrency, SettersMixAndReadOutsWhileTheEngineRenders) {
    // source → high-pass → compressor → output.
    const auto source = kxtest::SourceTWNode::make(filternodes::testSource(440, 0.9));
    const auto highPass = TWHighPassFilter::make(source, 100, 0);
    const auto compressor = TWCompressor::make(highPass, -30, 5);
    TWManager::setOutput(compressor);
    TWManager::start();
    const auto engine = TWManager::engine();

    // 200 renders of 256 frames come to 51,200 frames, so the control loop gets many parameter
    // changes in before the count is reached.
    constexpr int cycles = 200;
    std::atomic<int> rendered{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> nonFinite{false};
    std::atomic<bool> driving{false};
    std::thread renderer([&] {
        auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 512);
        // Rendering starts once the control thread drives, so the two overlap however the
        // threads are scheduled.
        while (!driving.load(std::memory_order_acquire)) std::this_thread::yield();
        for (int i = 0; i < cycles; ++i) {
            // A failed render sets the flag but does not leave the loop: the count must still
            // reach `cycles`, or the control thread would never stop driving.
            if (engine->renderOffline(256, *buffer) != platform::ManualRenderingStatus::Success) failed = true;
            for (std::uint32_t c = 0; c < buffer->format().channelCount(); ++c) {
                for (std::uint32_t n = 0; n < 256; ++n) {
                    if (!std::isfinite(buffer->floatChannelData()[c][n])) nonFinite = true;
                }
            }
            rendered.fetch_add(1, std::memory_order_release);
        }
    });
    bool readOutsFinite = true;
    int step = 0;
    // The body runs before the count is tested, so `driving` is set at least once. The renderer
    // spins until then and would otherwise wait forever.
    do {
        // x climbs from 0 to 0.99 and wraps every 100 steps. At step 150 it is 0.5: cutoff 5100,
        // resonance 10, mix 0.5, threshold -10.
        const double x = double(step % 100) / 100;
        highPass->setCutoffFrequency(100 + 10000 * x);
        highPass->setResonance(-20 + 60 * x);
        highPass->setDryWetMix(1 - x);
        compressor->setThreshold(-40 + 60 * x);
        compressor->setAttackDuration(0.0001 + 0.1 * x);
        // Switching runs in cycles of seven steps: stopped at 0, started again at 3, so three
        // steps pass stopped and four started.
        if (step % 7 == 0) compressor->stop();
        if (step % 7 == 3) compressor->start();
        readOutsFinite = readOutsFinite && std::isfinite(compressor->compressionAmount()) &&
                         std::isfinite(compressor->inputAmplitude()) && std::isfinite(compressor->outputAmplitude());
        ++step;
        driving.store(true, std::memory_order_release);
    } while (rendered.load(std::memory_order_acquire) < cycles);
    // The renderer is joined before the manager stops, so no render can meet a stopped engine and
    // count as a failure.
    renderer.join();
    TWManager::stop();

    EXPECT_FALSE(failed);
    EXPECT_FALSE(nonFinite) << "a rendered sample was NaN or infinite";
    EXPECT_TRUE(readOutsFinite);
    EXPECT_GT(step, 0);
}

} // namespace platform_wrapper_concurrency_test

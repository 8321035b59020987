// The amplitude tracker's threshold callback replaced on one thread while the render thread
// crosses the threshold every block: no callback is freed while it runs, and each call reaches
// a callback that was set.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "KernelEventSupport.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Units/TWAmplitudeTrackerAudioUnit.hpp"
#include "tests/support/RenderGuard.hpp"

namespace amplitude_tracker_concurrency_test {

constexpr std::uint32_t kBlock = 64;
constexpr int kReplacements = 2000;

/// Alternates blocks of 2 and 0, so every block crosses a threshold of 1.
struct AlternatingPull {
    platform::OSStatus operator()(platform::RenderActionFlags&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                  platform::AudioNodeBus, platform::AudioBufferList& data) {
        const float value = (++pulls % 2) ? 2.0f : 0.0f;
        for (std::uint32_t c = 0; c < data.numberBuffers; ++c) {
            for (std::uint32_t f = 0; f < frames; ++f) data.channel(c)[f] = value;
        }
        return 0;
    }
    std::uint64_t pulls = 0;
};

/// What a callback touches: the test reads `marker` after the callback may have been freed.
struct CallbackState {
    int marker = 0x5eed;
    std::atomic<std::uint64_t>* calls = nullptr;
};

TEST(AmplitudeTrackerConcurrency, ReplacingTheCallbackWhileRenderingNeverFreesARunningOne) {
    TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2));
    auto unit = platform::AudioUnit::make<TWAmplitudeTrackerAudioUnit>(platform::ComponentDescription{}, 0);
    unit->setMode(2);
    unit->allocateRenderResources();

    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> badMarkers{0};
    auto makeCallback = [&calls, &badMarkers] {
        auto state = std::make_unique<CallbackState>();
        state->calls = &calls;
        return [state = std::shared_ptr<CallbackState>(std::move(state)), &badMarkers](bool) {
            // Freed state reads as a use after free under the sanitizers.
            if (state->marker != 0x5eed) badMarkers.fetch_add(1, std::memory_order_relaxed);
            state->calls->fetch_add(1, std::memory_order_relaxed);
        };
    };
    unit->setThresholdCallback(makeCallback());

    std::atomic<bool> done{false};
    std::thread renderer([&] {
        AlternatingPull pull;
        kxtest::Channels out(2, kBlock);
        const kxtest::RenderThread rendering;
        double time = 0;
        while (!done.load()) {
            platform::RenderActionFlags flags = 0;
            unit->render(flags, kxtest::stampAt(time), kBlock, 0, out.list, platform::RenderPullInputBlock(pull));
            time += kBlock;
        }
    });
    for (int i = 0; i < kReplacements; ++i) {
        unit->setThresholdCallback(i % 7 == 6 ? TWAmplitudeTrackerDSPKernel::ThresholdCallback{} : makeCallback());
        if (i % 64 == 0) std::this_thread::yield();
    }
    while (calls.load() < 100) std::this_thread::yield();
    done = true;
    renderer.join();
    unit->deallocateRenderResources();
    TWSettings::setAudioFormat(TWSettings::defaultAudioFormat());

    EXPECT_EQ(badMarkers.load(), 0u);
    EXPECT_GE(calls.load(), 100u);
}

} // namespace amplitude_tracker_concurrency_test

// The tester's harness replaced on one thread while the render thread collects into it: no
// harness is destroyed while a render holds it, and a count set afterwards collects afresh.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "KernelEventSupport.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Units/TWTesterAudioUnit.hpp"
#include "tests/support/RenderGuard.hpp"

namespace tester_concurrency_test {

constexpr std::uint32_t kBlock = 64;
constexpr int kReplacements = 500;

/// Gives every sample the value `value`.
struct ConstantPull {
    platform::OSStatus operator()(platform::RenderActionFlags&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                  platform::AudioNodeBus, platform::AudioBufferList& data) const {
        for (std::uint32_t c = 0; c < data.numberBuffers; ++c) {
            for (std::uint32_t f = 0; f < frames; ++f) data.channel(c)[f] = value;
        }
        return 0;
    }
    float value = 1.0f;
};

TEST(TesterConcurrency, ReplacingTheHarnessWhileRenderingNeverFreesAHeldOne) {
    TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2));
    auto unit = platform::AudioUnit::make<TWTesterAudioUnit>(platform::ComponentDescription{}, 0);
    unit->setSamples(1 << 16);
    unit->allocateRenderResources();

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> renders{0};
    std::thread renderer([&] {
        const ConstantPull pull;
        kxtest::Channels out(2, kBlock);
        const kxtest::RenderThread rendering;
        double time = 0;
        while (!done.load()) {
            platform::RenderActionFlags flags = 0;
            unit->render(flags, kxtest::stampAt(time), kBlock, 0, out.list, platform::RenderPullInputBlock(pull));
            time += kBlock;
            renders.fetch_add(1);
        }
    });
    for (int i = 0; i < kReplacements; ++i) {
        // Counts above, below and at the block's samples, and a refused one.
        const std::int32_t counts[] = {1 << 16, 3, 2 * static_cast<std::int32_t>(kBlock), -1};
        unit->setSamples(counts[i % 4]);
        EXPECT_LE(unit->samples(), 1 << 16);
        if (i % 32 == 0) std::this_thread::yield();
    }
    while (renders.load() < 100) std::this_thread::yield();
    done = true;
    renderer.join();

    // With the render thread gone, a fresh count collects from the start: four zeros.
    unit->setSamples(4);
    EXPECT_EQ(unit->samples(), 0);
    const ConstantPull silence{0.0f};
    kxtest::Channels out(2, kBlock);
    platform::RenderActionFlags flags = 0;
    {
        const kxtest::RenderThread rendering;
        ASSERT_EQ(unit->render(flags, kxtest::stampAt(0), kBlock, 0, out.list, platform::RenderPullInputBlock(silence)),
                  0);
    }
    EXPECT_EQ(unit->samples(), 4);
    EXPECT_EQ(unit->md5(), "4ae71336e44bf9bf79d2752e234818a5") << "MD5 of 16 zero bytes";
    unit->deallocateRenderResources();
    EXPECT_EQ(unit->md5(), "");
    TWSettings::setAudioFormat(TWSettings::defaultAudioFormat());
}

} // namespace tester_concurrency_test

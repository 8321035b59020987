// Taps and the offline render unit under ThreadSanitizer: a render thread queues audio while
// readers fill, copy and clear; render taps come and go while a unit renders; an offline render
// runs while another thread renders the engine in real time.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Offline/OfflineRender/TWOfflineRenderAudioUnit.hpp"
#include "Tonewright/Common/Taps/TWLazyTap.hpp"
#include "Tonewright/Common/Taps/TWRenderTap.hpp"
#include "Tonewright/Native/Base/TWAudioUnit.hpp"
#include "tests/support/RenderGuard.hpp"

namespace lazy_tap_concurrency_test {

/// Renders its sample time plus the frame index on every channel.
class CountingUnit : public TWAudioUnit {
public:
    using TWAudioUnit::TWAudioUnit;
    platform::InternalRenderBlock internalRenderBlock() const override {
        return [](platform::RenderActionFlags&, const platform::AudioTimeStamp& timestamp, std::uint32_t frames,
                  platform::AudioNodeBus, platform::AudioBufferList& output, const platform::RenderEvent*,
                  const platform::RenderPullInputBlock&) -> platform::OSStatus {
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
                for (std::uint32_t i = 0; i < frames; ++i) {
                    output.channel(c)[i] = static_cast<float>(timestamp.sampleTime + i);
                }
            }
            return 0;
        };
    }
};

/// Adds one to the count when it goes.
class ReleaseCounter {
public:
    explicit ReleaseCounter(std::atomic<int>& count) : count_(count) {}
    ~ReleaseCounter() { count_.fetch_add(1); }
    ReleaseCounter(const ReleaseCounter&) = delete;
    ReleaseCounter& operator=(const ReleaseCounter&) = delete;

private:
    std::atomic<int>& count_;
};

class LazyTapConcurrency : public testing::Test {
protected:
    void SetUp() override {
        TWSettings::setAudioFormat(platform::AudioFormat::standard(8000, 2));
        unit = platform::AudioUnit::make<CountingUnit>(platform::ComponentDescription{}, 0);
        unit->setMaximumFramesToRender(256);
        unit->allocateRenderResources();
    }
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }

    /// Renders `cycles` cycles of 64 frames from sample time 0 on.
    void renderCycles(int cycles) {
        auto buffer = platform::PCMBuffer::make(platform::AudioFormat::standard(8000, 2), 64);
        const kxtest::RenderThread rendering;
        for (int k = 0; k < cycles; ++k) {
            platform::AudioBufferList list = *buffer->audioBufferList();
            for (std::uint32_t c = 0; c < list.numberBuffers; ++c) list.buffers[c].dataByteSize = 64 * 4;
            platform::AudioTimeStamp stamp;
            stamp.sampleTime = 64.0 * k;
            stamp.flags = platform::TimeStampFlag::SampleTimeValid;
            platform::RenderActionFlags flags = 0;
            unit->render(flags, stamp, 64, 0, list, {});
        }
    }

    std::shared_ptr<CountingUnit> unit;
};

TEST_F(LazyTapConcurrency, ReadersSeeWholeConsistentAudioWhileTheRenderThreadQueuesAndDrops) {
    const auto tap = TWLazyTap::make(unit, 1.0); // 2000 frames + 400: the queue overflows
    ASSERT_TRUE(tap);
    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};
    std::thread renderer([&] {
        renderCycles(3000);
        done.store(true);
    });
    auto buffer = platform::PCMBuffer::make(platform::AudioFormat::standard(8000, 2), 100);
    std::vector<float> left(256), right(256);
    int round = 0;
    while (!done.load()) {
        platform::AudioTimeStamp stamp;
        if (round % 3 == 0 && tap->fillNextBuffer(*buffer, &stamp)) {
            // Within one queued buffer the samples follow its time; a fill may span several.
            const float first = buffer->floatChannelData()[1][0];
            if (first != static_cast<float>(stamp.sampleTime)) mismatches.fetch_add(1);
        } else if (round % 3 == 1) {
            platform::AudioBufferList list;
            list.numberBuffers = 2;
            list.buffers[0] = platform::AudioBuffer{1, 256 * 4, left.data()};
            list.buffers[1] = platform::AudioBuffer{1, 256 * 4, right.data()};
            if (tap->copyNextBufferList(list, &stamp) && right[0] != static_cast<float>(stamp.sampleTime)) {
                mismatches.fetch_add(1);
            }
        } else if (round % 97 == 2) {
            tap->clear();
        }
        ++round;
    }
    renderer.join();
    EXPECT_EQ(mismatches.load(), 0);

    // The same checks hold on audio that is surely queued, so they cannot pass on no reads at all.
    tap->clear();
    renderCycles(4);
    platform::AudioTimeStamp stamp;
    ASSERT_TRUE(tap->fillNextBuffer(*buffer, &stamp));
    ASSERT_EQ(buffer->frameLength(), 100u);
    EXPECT_EQ(stamp.sampleTime, 0.0);
    for (std::uint32_t i = 0; i < 100; ++i) ASSERT_EQ(buffer->floatChannelData()[1][i], static_cast<float>(i)) << i;
    platform::AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0] = platform::AudioBuffer{1, 256 * 4, left.data()};
    list.buffers[1] = platform::AudioBuffer{1, 256 * 4, right.data()};
    ASSERT_TRUE(tap->copyNextBufferList(list, &stamp));
    EXPECT_EQ(right[0], static_cast<float>(stamp.sampleTime));
}

TEST_F(LazyTapConcurrency, RenderTapsComeAndGoWhileTheUnitRenders) {
    platform::MainQueue::bindToCurrentThread();
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        renderCycles(4000);
        done.store(true);
    });
    std::atomic<int> calls{0};
    // Each render tap's block holds a token, which counts the block's release.
    std::atomic<int> released{0};
    int made = 0;
    while (!done.load()) {
        const auto token = std::make_shared<ReleaseCounter>(released);
        auto tap = TWRenderTap::make(unit, [&calls, token](platform::RenderActionFlags&, const platform::AudioTimeStamp&,
                                                           platform::AudioNodeBus, std::uint32_t,
                                                           platform::AudioBufferList*) {
            calls.fetch_add(1, std::memory_order_relaxed);
            return platform::OSStatus{0};
        });
        ASSERT_TRUE(tap);
        ++made;
        auto lazy = TWLazyTap::make(unit);
        ASSERT_TRUE(lazy);
    }
    renderer.join();
    // The removed blocks are released on the main queue once their delay has passed, each lazy
    // tap's before the render tap made ahead of it (queued earlier, due no later): when every
    // token is gone, no release is left waiting.
    EXPECT_TRUE(platform::MainQueue::runUntil([&] { return released.load() == made; }, 60))
        << released.load() << " of " << made << " blocks released";
}

TEST(OfflineRenderUnitConcurrency, AnOfflineRenderRunsWhileAnotherThreadRendersInRealTime) {
    const auto format = platform::AudioFormat::standard(8000, 2);
    TWSettings::setAudioFormat(format);
    auto engine = platform::AudioEngine::make();
    engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, format, 512);
    auto source = platform::SourceNode::make(
        [](bool&, const platform::AudioTimeStamp& time, std::uint32_t frames,
           platform::AudioBufferList& data) -> platform::OSStatus {
            for (std::uint32_t c = 0; c < data.numberBuffers; ++c) {
                for (std::uint32_t i = 0; i < frames; ++i) data.channel(c)[i] = static_cast<float>(time.sampleTime + i);
            }
            return 0;
        },
        format);
    auto unit = platform::AudioUnit::make<TWOfflineRenderAudioUnit>(platform::ComponentDescription{}, 0);
    auto node = platform::AudioUnitNode::make(unit);
    engine->attach(source);
    engine->attach(node);
    engine->connect(source, node, format);
    engine->connect(node, engine->outputNode(), format);
    engine->start();

    std::atomic<bool> done{false};
    std::thread realTime([&] {
        auto output = platform::PCMBuffer::make(format, 512);
        while (!done.load()) engine->renderOffline(256, *output);
    });
    std::shared_ptr<platform::PCMBuffer> rendered;
    for (int k = 0; k < 5; ++k) rendered = unit->renderToBuffer(1.0);
    done.store(true);
    realTime.join();
    ASSERT_TRUE(rendered);
    ASSERT_EQ(rendered->frameLength(), 8000u);
    for (std::uint32_t i = 0; i < 8000; ++i) ASSERT_EQ(rendered->floatChannelData()[0][i], static_cast<float>(i));
    engine->stop();
    TWSettings::setAudioFormat(TWSettings::defaultAudioFormat());
}

} // namespace lazy_tap_concurrency_test

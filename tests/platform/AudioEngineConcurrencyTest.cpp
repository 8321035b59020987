/*
 * Edits an engine's graph, or removes a tap, while another thread renders, and checks that the
 * audio stays whole. In the first two tests every source is a constant 1, so any mix made from one
 * consistent graph is a small whole number on all frames. The editor walks through its edits on
 * the test thread while a render thread judges each cycle and counts the bad ones in atomics. The
 * last test renders a ramp instead, so that lost, repeated or reordered frames show in what the
 * tap received.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioGraphTestSupport.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "QueueTestSupport.hpp"

using platform::AudioBufferList;
using platform::AudioEngine;
using platform::AudioFormat;
using platform::AudioNode;
using platform::ManualRenderingMode;
using platform::ManualRenderingStatus;

namespace {

constexpr int kSources = 4;

// Every source holds 1 and is either muted or not, so a correct cycle is a whole number from 0
// to kSources, the same on every frame and both channels. A torn graph or a freed buffer shows
// as anything else.
bool isWholeCycle(const float* left, const float* right, std::uint32_t frames) {
    const float value = left[0];
    // The rounding test also rejects NaN, which is unequal even to itself.
    if (value != std::round(value) || value < 0 || value > static_cast<float>(kSources)) return false;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // A graph swapped in the middle of a cycle would show here, for instance as 2 on the first
        // frames and 1 on the rest.
        if (left[i] != value || right[i] != value) return false;
    }
    return true;
}

// Graph edits of every kind, applied in turn: connections, routing through a pass-through
// node, mute, detach and re-attach, taps.
class GraphEditor {
public:
    // Source j feeds mixer input j, so inputs 0 to 3 are taken and input 4 is left for the
    // pass-through node.
    explicit GraphEditor(std::shared_ptr<AudioEngine> engine) : engine_(std::move(engine)) {
        mixer_ = engine_->mainMixerNode();
        pass_ = kxtest::PassThroughNode::make();
        engine_->attach(pass_);
        for (int j = 0; j < kSources; ++j) {
            sources_.push_back(kxtest::constantSource(1));
            engine_->attach(sources_.back());
            engine_->connect(sources_.back(), mixer_, 0, static_cast<std::uint32_t>(j), std::nullopt);
        }
        tapped_.assign(sources_.size(), false);
    }

    // The step selects both source and edit: step % 4 is the source and (step / 4) % 7 the kind.
    // Step 30 is source 2 with kind 0, a plain reconnect. One round of every kind on every source
    // takes 28 steps.
    void edit(int step) {
        const auto j = static_cast<std::size_t>(step % kSources);
        const auto& source = sources_[j];
        switch ((step / kSources) % 7) {
        case 0: engine_->connect(source, mixer_, 0, static_cast<std::uint32_t>(j), std::nullopt); break;
        // Only the volumes 0 and 1 are used, so each source still adds a whole number.
        case 1: source->setVolume(step % 2 ? 1.0f : 0.0f); break;
        case 2:
            // All sources share input 0 of the pass-through node, so each one routed here takes
            // the place of the one before.
            engine_->connect(source, pass_, 0, 0, std::nullopt);
            engine_->connect(pass_, mixer_, 0, static_cast<std::uint32_t>(kSources), std::nullopt);
            break;
        case 3:
            // No connection is made after attaching again; the source gets its next one in case 5.
            engine_->detach(source);
            engine_->attach(source);
            break;
        case 4:
            // Each visit toggles the tap, and tapped_ records its state so that a second tap is
            // never installed on one that is still there.
            if (tapped_[j]) {
                source->removeTap(0);
            } else {
                source->installTap(0, 256, AudioFormat(),
                                   [](const platform::PCMBuffer&, const platform::AudioTime&) {});
            }
            tapped_[j] = !tapped_[j];
            break;
        case 5:
            // The same route as case 0, made through the overload that takes a list of
            // destinations.
            engine_->connect(source, {platform::ConnectionPoint{mixer_, static_cast<std::uint32_t>(j)}}, 0,
                             std::nullopt);
            break;
        // The source stays attached, and case 0 of the next round connects it again.
        case 6: engine_->disconnectNodeOutput(source); break;
        }
    }

    // Taps remain only after an odd number of full rounds, since each round toggles every source
    // once. The records in tapped_ are not cleared, so no edit may follow.
    void removeTaps() {
        for (std::size_t j = 0; j < sources_.size(); ++j) {
            if (tapped_[j]) sources_[j]->removeTap(0);
        }
    }

private:
    std::shared_ptr<AudioEngine> engine_;
    std::shared_ptr<platform::MixerNode> mixer_;
    std::shared_ptr<AudioNode> pass_;
    std::vector<std::shared_ptr<platform::SourceNode>> sources_;
    std::vector<bool> tapped_;
};

TEST(AudioEngineConcurrency, ManualRenderingStaysWholeWhileAnotherThreadEditsTheGraph)
{
    auto engine = AudioEngine::make();
    engine->enableManualRenderingMode(ManualRenderingMode::Realtime, AudioFormat::standard(kxtest::kGraphRate, 2), 256);
    GraphEditor editor(engine);
    engine->start();

    std::atomic<bool> editing{true};
    std::atomic<int> cycles{0};
    std::atomic<int> torn{0};
    std::atomic<int> failed{0};
    std::thread renderer([&] {
        std::vector<float> left(256), right(256);
        // Renders for as long as edits go on, and for at least 500 cycles if they finish early.
        while (editing.load() || cycles.load() < 500) {
            // Built afresh for each cycle, so that every render starts with full sizes and the
            // test's own storage.
            AudioBufferList list;
            list.numberBuffers = 2;
            list.buffers[0] = {1, 256 * sizeof(float), left.data()};
            list.buffers[1] = {1, 256 * sizeof(float), right.data()};
            if (engine->renderManual(256, list, nullptr) != ManualRenderingStatus::Success) {
                // A failed cycle is not judged for tearing, as the buffers may still hold the
                // previous one.
                failed.fetch_add(1);
            } else if (!isWholeCycle(left.data(), right.data(), 256)) {
                torn.fetch_add(1);
            }
            cycles.fetch_add(1);
        }
    });
    // 7 * 4 * 12 = 336 steps, or 12 full rounds.
    for (int step = 0; step < 7 * kSources * 12; ++step) editor.edit(step);
    editing = false;
    // The join comes before the counters are read and before the engine stops, as a render after
    // the stop could count as a failure.
    renderer.join();

    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    editor.removeTaps();
    engine->stop();
}

TEST(AudioEngineConcurrency, ADeviceThreadRendersThroughEditsUntilAConfigurationChangeStopsIt)
{
    platform::AudioSession::sharedInstance().reset();
    auto engine = AudioEngine::make();
    auto device = std::make_shared<kxtest::FakeDevice>(48000, 128, 2, 0);
    engine->setDevice(device);
    GraphEditor editor(engine);
    kxtest::Signal stopped;
    auto center = platform::NotificationCenter::defaultCenter();
    // Observes this engine only. The callback refers to a local, so the observer is removed before
    // the test ends.
    auto token = center->addObserver(platform::kEngineConfigurationChangeNotification, engine.get(),
                                     [&](const platform::Notification&) { stopped.notify(); });
    engine->start();

    std::atomic<bool> quit{false};
    std::atomic<int> periods{0};
    std::atomic<int> torn{0};
    std::thread deviceThread([&] {
        // The thread lives through the stop and the restart: while the device gives no period it
        // keeps asking, and it renders again once the engine is started.
        while (!quit.load()) {
            // A period is 256 frames: two cycles of the prepared 128.
            if (!device->period(256)) continue;
            periods.fetch_add(1);
            // The two halves are judged separately because an edit may take effect between the
            // cycles: 2 in the first 128 frames and 1 in the next is correct.
            if (!isWholeCycle(device->output[0].data(), device->output[1].data(), 128) ||
                !isWholeCycle(device->output[0].data() + 128, device->output[1].data() + 128, 128)) {
                torn.fetch_add(1);
            }
        }
    });
    int step = 0;
    // The shared step counter divides the edits into 6 rounds before the change, 6 during it and 2
    // after the restart.
    for (; step < 7 * kSources * 6; ++step) editor.edit(step);

    // The back end reports a change from a thread of its own while edits go on.
    std::thread watcher([&] { device->changeConfiguration(); });
    for (; step < 7 * kSources * 12; ++step) editor.edit(step);
    watcher.join();
    ASSERT_TRUE(stopped.waitFor(1));
    // The configuration change stops both the engine and its device, and edits made to the stopped
    // engine are allowed.
    EXPECT_FALSE(engine->isRunning());
    EXPECT_FALSE(device->isRunning());

    engine->start();
    for (; step < 7 * kSources * 14; ++step) editor.edit(step);
    quit = true;
    deviceThread.join();
    // Guards against a pass in which no period was ever rendered.
    EXPECT_GT(periods.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    editor.removeTaps();
    engine->stop();
    center->removeObserver(token);
    platform::AudioSession::sharedInstance().reset();
}

// While a device thread renders a ramp into a tap, the tap is removed (or its node detached):
// the tap's block has had every frame rendered before the call by the time it returns, each once
// and in order, and nothing after it.
TEST(AudioEngineConcurrency, ATapRemovedWhileADeviceRendersHandsOverEveryFrameRenderedBeforeTheCall)
{
    // Does not line up with periods of 64, 512 or 2048 frames, so the removal tends to find a
    // partly filled block, which must be delivered as well.
    constexpr std::uint32_t kTapFrames = 300;
    for (const bool detach : {false, true}) {
        for (const std::uint32_t period : {1u, 64u, 512u, 2048u}) {
            SCOPED_TRACE(std::string(detach ? "detach" : "removeTap") + ", periods of " + std::to_string(period));
            auto engine = AudioEngine::make();
            auto device = std::make_shared<kxtest::FakeDevice>(48000, period, 1, 0);
            engine->setDevice(device);
            // Frame n holds n; `rendered` counts the frames made so far.
            std::atomic<std::int64_t> rendered{0};
            auto source = platform::SourceNode::make(
                [&rendered](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                            AudioBufferList& output) -> platform::OSStatus {
                    // Relaxed is enough, as only the rendering thread writes the counter.
                    const std::int64_t first = rendered.load(std::memory_order_relaxed);
                    // A float holds every whole number up to 16,777,216 exactly, so the ramp can
                    // be compared for equality within that range.
                    for (std::uint32_t i = 0; i < frames; ++i) output.channel(0)[i] = static_cast<float>(first + i);
                    // Stored after the samples are written and paired with the acquire loads
                    // below, so a count that the test reads covers finished frames only.
                    rendered.store(first + frames, std::memory_order_release);
                    return platform::RenderStatus::NoErr;
                },
                AudioFormat::standard(48000, 1));
            engine->attach(source);
            engine->connect(source, engine->mainMixerNode(), std::nullopt);

            std::mutex mutex;
            std::vector<float> received;
            std::vector<std::thread::id> threads;
            source->installTap(0, kTapFrames, AudioFormat(),
                               [&](const platform::PCMBuffer& buffer, const platform::AudioTime&) {
                                   std::lock_guard lock(mutex);
                                   const float* data = buffer.floatChannelData()[0];
                                   // Uses the buffer's own length, as the last block may be
                                   // shorter than the 300 frames asked for.
                                   received.insert(received.end(), data, data + buffer.frameLength());
                                   threads.push_back(std::this_thread::get_id());
                               });
            engine->start();

            std::atomic<bool> quit{false};
            // In real time, as a device does: a thread rendering as fast as it can outruns the tap
            // thread, and the tap drops what does not fit.
            std::thread deviceThread([&] {
                // 64 frames give 1333 microseconds. The product is computed in 32 unsigned bits,
                // so a period above 4294 frames would wrap; 2048 fits.
                const auto periodLength = std::chrono::microseconds(period * 1'000'000 / 48000);
                while (!quit.load()) {
                    device->period(period);
                    std::this_thread::sleep_for(periodLength);
                }
            });
            // Taken before the join, after which the thread object no longer holds this id.
            const auto deviceThreadId = deviceThread.get_id();
            // A few buffers delivered, and a period or so more rendered.
            while (rendered.load() < 4 * kTapFrames + period) std::this_thread::yield();
            // Read just before the removal, this is the least the tap must deliver. The count read
            // just after it is the most, since frames rendered during the call may fall on either
            // side.
            const std::int64_t before = rendered.load(std::memory_order_acquire);
            if (detach)
                engine->detach(source);
            else
                source->removeTap(0);
            const std::int64_t after = rendered.load(std::memory_order_acquire);
            std::vector<float> take;
            std::vector<std::thread::id> takeThreads;
            {
                // Copied while the device is still rendering, so that anything delivered after the
                // removal shows as a difference in size at the end.
                std::lock_guard lock(mutex);
                take = received;
                takeThreads = threads;
            }
            quit = true;
            deviceThread.join();
            engine->stop();

            EXPECT_GE(std::int64_t(take.size()), before);
            EXPECT_LE(std::int64_t(take.size()), after);
            // The value must equal its index, so a gap, a repeat or a swap fails at the first
            // wrong frame.
            for (std::size_t n = 0; n < take.size(); ++n) ASSERT_EQ(take[n], static_cast<float>(n)) << "frame " << n;
            // Every block, including the one handed over by the removal, comes from one thread
            // that is neither the device's nor the caller's.
            for (const auto& thread : takeThreads) {
                EXPECT_EQ(thread, takeThreads.front());
                EXPECT_NE(thread, deviceThreadId);
                EXPECT_NE(thread, std::this_thread::get_id());
            }
            // Nothing more comes once the removal has returned.
            std::lock_guard lock(mutex);
            EXPECT_EQ(received.size(), take.size());
        }
    }
}

} // namespace

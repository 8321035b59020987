// The sequencer panel shown while a render thread floods it: "SequencerBeatOn" 10,000 times a
// second for 10 s of virtual time (positions −5 … 1000 and none among them) through the real-time
// path, the clock's render block running beside it, while the main thread presses the step
// buttons. Nothing crashes, every offset stays a number, a burst past the queue's room is counted
// as dropped, and the lit step is the last one delivered.

#include <gtest/gtest.h>

#include <QImage>
#include <QPointF>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/ViewControllers/SeqController.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"
#include "tests/support/RenderGuard.hpp"

namespace seq_panel_concurrency_test {

// A count one thread raises and the other waits for (both outside any render scope).
class TurnCount {
public:
    void set(int value) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            value_ = value;
        }
        changed_.notify_all();
    }
    void waitForAtLeast(int value) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return value_ >= value; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int value_ = 0;
};

constexpr int kTicks = 1000;         // 10 s in steps of 0.01 s
constexpr int kPostsPerTick = 100;   // 10,000 a second
constexpr double kTick = 0.01;

/// The position the poster sends as post `i`: mostly steps, now and then a hostile one or none.
std::optional<int> positionOf(int i) {
    switch (i % 23) {
    case 0: return -5;
    case 1: return 1000;
    case 2: return std::nullopt;
    default: return i % 17;
    }
}

TEST(SeqPanelConcurrency, ABeatFloodFromARenderThreadIsShownWithoutHarm) {
    kxtest::ConductorEnvironment env;
    Conductor& conductor = *env.conductor;
    conductor.control(BaseParameter::seqEnable)->param()->setValue(1);
    conductor.control(BaseParameter::seqTotalSteps)->param()->setValue(1);
    // Plain knob pictures: the strips' drawing runs on Qt's own (uninstrumented) worker pool.
    SeqController panel(nullptr, [](const std::string&) -> std::optional<QImage> {
        QImage plain(8, 8, QImage::Format_ARGB32_Premultiplied);
        plain.fill(Qt::gray);
        return plain;
    });
    panel.setConductor(env.conductor);
    panel.didShowTips = true;
    panel.loadViewIfNeeded();
    panel.show();
    panel.beginAppearance();
    panel.endAppearance();
    env.pump();
    kxtest::RenderGuard::take();

    auto& center = LocalNotificationCenter::shared();
    const std::string& uid = conductor.instrument->uid;

    // A burst past the queue's room with nothing delivered: the rest is dropped and counted.
    env.pump();
    const std::uint64_t droppedBefore = center.droppedRealtimePosts();
    std::thread burst([&] {
        const kxtest::RenderThread rendering;
        for (std::size_t i = 0; i < 2 * LocalNotificationCenter::realtimeCapacity; ++i) {
            center.postRealtime({.name = AppNotification::sequencerBeatOn, .object = &uid, .beatPosition = 3});
        }
    });
    burst.join();
    EXPECT_EQ(center.droppedRealtimePosts() - droppedBefore, LocalNotificationCenter::realtimeCapacity);
    env.pump();

    // The flood: the render thread posts a tick's beats and runs the clock's block, then the main
    // thread moves time by the tick (delivering them) and presses a step button.
    TurnCount posted;
    TurnCount shown;
    std::thread render([&] {
        for (int tick = 0; tick < kTicks; ++tick) {
            shown.waitForAtLeast(tick);
            {
                const kxtest::RenderThread rendering;
                for (int i = 0; i < kPostsPerTick; ++i) {
                    const int n = tick * kPostsPerTick + i;
                    center.postRealtime(
                        {.name = AppNotification::sequencerBeatOn, .object = &uid, .beatPosition = positionOf(n)});
                }
                conductor.renderSequencer(480, tick * 0.02);
            }
            posted.set(tick + 1);
        }
    });
    for (int tick = 0; tick < kTicks; ++tick) {
        posted.waitForAtLeast(tick + 1);
        env.advance(kTick);
        if (tick % 4 == 0) {
            const int step = tick / 4 % 16 + 1;
            auto* button = dynamic_cast<PresetUIButton*>(panel.viewWithTag((tick % 8 == 0 ? 300 : 400) + step));
            ASSERT_NE(button, nullptr);
            kxtest::touches::tap(*button, QPointF(5, 5));
        }
        if (tick % 250 == 0) panel.resetTapped();
        shown.set(tick + 1);
    }
    render.join();
    env.pump();

    for (int i = 0; i < 16; ++i) {
        EXPECT_TRUE(std::isfinite(conductor.instrument->seq->stepOffset(i))) << i;
        EXPECT_TRUE(std::isfinite(conductor.control(*BaseParameter::fromRawValue(BaseParameter::seqStep1Offset + i))
                                      ->param()
                                      ->value()))
            << i;
    }
    // The last post was position (kTicks * kPostsPerTick − 1) % 17 unless hostile.
    const int last = kTicks * kPostsPerTick - 1;
    ASSERT_TRUE(positionOf(last).has_value());
    int lit = 0;
    for (int n = 1; n <= 16; ++n) {
        if (dynamic_cast<SeqToggleSwitch*>(panel.viewWithTag(200 + n))->borderWidth == 2) lit = n;
    }
    const int p = *positionOf(last);
    EXPECT_EQ(lit, p == 0 ? 16 : p);
    kxtest::RenderGuard::expectClean();
    panel.beginDisappearance();
    panel.endDisappearance();
    platform::MainLoop::install();
}

} // namespace seq_panel_concurrency_test

// The plug-in's screens under a host that treats them roughly: opened and closed a hundred times,
// never given an idle call, and flooded by the render thread's change notices while they run.
// The screens' work runs on this thread (the host's UI thread) only; the glue's thread keeps the
// main queue.

#include <gtest/gtest.h>
#include <lv2/ui/ui.h>

#include <QApplication>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator statistics (GCC ships no header for them).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Extensions/LocalNotificationCenter.hpp"
#include "KestrixAU/LV2/UI/KestrixLV2UI.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/UI/UIQueue.hpp"
#include "tests/kestrix/ui/LV2UITestSupport.hpp"

namespace lv2_ui_concurrency_test {

using kxtest::lv2ui::UIHost;
using P = BaseParameter;

std::size_t liveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

TEST(LV2UIConcurrency, OpenedAndClosedAHundredTimesKeepsMemoryFlat) {
    UIHost host;
    ASSERT_NE(host.instance(), nullptr);
    const auto topLevels = QApplication::topLevelWidgets().size();
    std::size_t afterWarmUp = 0;
    for (int round = 0; round < 100; ++round) {
        ASSERT_NE(host.openUI(), nullptr) << "round " << round;
        EXPECT_EQ(host.idle(), 0);
        host.closeUI();
        // Deferred deletions and the queue's leftovers go before the next round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (round == 9) afterWarmUp = liveHeapBytes();
    }
    EXPECT_EQ(QApplication::topLevelWidgets().size(), topLevels);
    EXPECT_FALSE(platform::UIQueue::isInstalled());
    // Ninety more UIs made and closed: what stays is far below one UI's worth.
    const std::size_t after = liveHeapBytes();
    EXPECT_LT(after, afterWarmUp + (std::size_t{4} << 20)) << afterWarmUp << " → " << after << " bytes";
}

TEST(LV2UIConcurrency, IdleNeverCalledEndsCleanly) {
    UIHost host;
    ASSERT_NE(host.instance(), nullptr);
    ASSERT_NE(host.openShownUI(), nullptr);
    const auto conductor = host.unit()->conductor;
    const auto parameter = conductor->parameterTree->allParameters().front();
    for (int i = 0; i < 50; ++i) {
        host.portEvent(host.port(P::cutoff), float(i % 10) / 10.0f);
        platform::DispatchQueue::main()->async([parameter, i] { parameter->setValue(float(i % 2)); });
    }
    UIHost::flushMainQueue();
    host.cleanupInstance();
    host.closeUI();
    EXPECT_FALSE(platform::UIQueue::isInstalled());
}

TEST(LV2UIConcurrency, TenThousandRenderThreadPostsASecondReachTheKnobsOnThisThread) {
    UIHost host;
    ASSERT_NE(host.instance(), nullptr);
    ASSERT_NE(host.openShownUI(), nullptr);
    MIDIKnob* cutoff = host.knob(P::cutoff);
    ASSERT_NE(cutoff, nullptr);
    const auto conductor = host.unit()->conductor;
    const std::string* uid = &conductor->instrument->uid;
    const QThread* uiThread = QThread::currentThread();
    ASSERT_EQ(cutoff->thread(), uiThread);

    const auto droppedBefore = LocalNotificationCenter::shared().droppedRealtimePosts();
    constexpr int kPosts = 10'000;
    const auto posted = [](int i) { return float(i + 1) / float(kPosts); };
    std::thread render([&] {
        const platform::RenderThreadScope rendering;
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        for (int i = 0; i < kPosts; ++i) {
            // 10,000 in a second: each waits (spinning, as a render thread's work takes time) for
            // its turn.
            while (clock::now() - start < std::chrono::microseconds(100 * i)) {
            }
            LocalNotificationCenter::shared().postRealtime(
                {.name = P(P::cutoff).key(), .object = uid, .normalized = posted(i), .param = P(P::cutoff)});
        }
    });
    // Posts are delivered in order: the last one shown means every one went through.
    EXPECT_TRUE(host.pumpUntil([&] { return std::abs(cutoff->value() - posted(kPosts - 1)) < 1e-6; }));
    render.join();
    EXPECT_EQ(LocalNotificationCenter::shared().droppedRealtimePosts(), droppedBefore);
    // The host's word comes last; the knob ends there.
    const float last = 0.625f;
    host.portEvent(host.port(P::cutoff), last);
    EXPECT_TRUE(host.pumpUntil([&] { return std::abs(cutoff->value() - last) < 1e-6; }));
}

} // namespace lv2_ui_concurrency_test

// The plug-in's screens under a host that treats them roughly: opened and closed a hundred times,
// never given an idle call, flooded by the render thread's change notices while they run, and
// sized from tiny to huge meanwhile.
// The screens' work runs on this thread (the host's UI thread) only; the glue's thread keeps the
// main queue.

#include <gtest/gtest.h>
#include <lv2/ui/ui.h>

#include <QApplication>
#include <QPixmap>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator statistics (GCC ships no header for them).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "KestrixAU/LV2/UI/KestrixLV2UI.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/UI/UIQueue.hpp"
#include "tests/kestrix/ui/LV2UITestSupport.hpp"
#include "tests/support/ui/UnwatchedQtPool.hpp"

namespace lv2_ui_concurrency_test {

using kxtest::lv2ui::UIHost;
using P = BaseParameter;

// The screens paint through Qt's own thread pool (large pictures, image conversions), whose
// hand-overs ThreadSanitizer cannot see.
class LV2UIConcurrency : public ::testing::Test {
protected:
    void SetUp() override { kxtest::unwatchQtPool(); }
};

// Posts the cutoff's change notices from a render thread as the engine does, 10,000 a second:
// `count` of them, fewer once `stop` is set. Each waits (spinning, as a render thread's work takes
// time) for its turn; a full queue drops a post, as it should. Then sets `done` and wakes the UI
// thread's wait for it.
void postCutoffsAtRenderRate(const std::string* uid, int count, std::atomic<bool>& done,
                             const std::atomic<bool>* stop = nullptr) {
    {
        const platform::RenderThreadScope rendering;
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        for (int i = 0; i < count && (stop == nullptr || !stop->load()); ++i) {
            while (clock::now() - start < std::chrono::microseconds(100 * i)) {
            }
            LocalNotificationCenter::shared().postRealtime({.name = P(P::cutoff).key(),
                                                            .object = uid,
                                                            .normalized = float(i % 1000) / 1000.0f,
                                                            .param = P(P::cutoff)});
        }
    }
    done.store(true);
    platform::UIQueue::queue()->async([] {});
}

std::size_t liveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

TEST_F(LV2UIConcurrency, OpenedAndClosedAHundredTimesKeepsMemoryFlat) {
    UIHost host;
    ASSERT_NE(host.instance(), nullptr);
    // Windows an earlier test left for deferred deletion go first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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

TEST_F(LV2UIConcurrency, IdleNeverCalledEndsCleanly) {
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

TEST_F(LV2UIConcurrency, TenThousandRenderThreadPostsASecondReachTheKnobsOnThisThread) {
    UIHost host;
    ASSERT_NE(host.instance(), nullptr);
    ASSERT_NE(host.openShownUI(), nullptr);
    MIDIKnob* cutoff = host.knob(P::cutoff);
    ASSERT_NE(cutoff, nullptr);
    const auto conductor = host.unit()->conductor;
    const std::string* uid = &conductor->instrument->uid;
    const QThread* uiThread = QThread::currentThread();
    ASSERT_EQ(cutoff->thread(), uiThread);

    constexpr int kPosts = 10'000;
    const double shownBefore = cutoff->knobValue();
    std::atomic<bool> done{false};
    std::thread render([&] { postCutoffsAtRenderRate(uid, kPosts, done); });
    // The UI thread keeps running the screens meanwhile; the knob follows the posts.
    EXPECT_TRUE(host.pumpUntil([&] { return done.load(); }));
    render.join();
    EXPECT_NE(cutoff->knobValue(), shownBefore);
    // What the posts left is delivered (on the glue's thread, as its timer does); the host's word
    // comes last and the knob ends there.
    for (int i = 0; i < 2; ++i)
        platform::DispatchQueue::main()->sync([] { LocalNotificationCenter::shared().deliverRealtimePosts(); });
    const float last = 0.625f;
    host.portEvent(host.port(P::cutoff), last);
    EXPECT_TRUE(host.pumpUntil([&] { return std::abs(cutoff->knobValue() - last) < 1e-6; }));
}

TEST_F(LV2UIConcurrency, ShownTinyAndHugeWhileTheRenderThreadPosts) {
    UIHost host;
    ASSERT_NE(host.instance(), nullptr);
    ASSERT_NE(host.openShownUI(), nullptr);
    const auto* resize = static_cast<const LV2UI_Resize*>(host.descriptor().extension_data(LV2_UI__resize));
    ASSERT_NE(resize, nullptr);
    QWidget* window = kestrix_lv2_ui::window(host.handle());
    ASSERT_NE(window, nullptr);
    const std::string* uid = &host.unit()->conductor->instrument->uid;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread render([&] { postCutoffsAtRenderRate(uid, 1'000'000, done, &stop); });
    for (const auto& [width, height] : {std::pair{100, 100}, std::pair{4000, 3000}, std::pair{1024, 768}}) {
        EXPECT_EQ(resize->ui_resize(host.handle(), width, height), 0);
        EXPECT_EQ(host.idle(), 0);
        // Painted now, into the window and into a picture of it, while the notices arrive.
        window->repaint();
        EXPECT_EQ(window->grab().size(), QSize(width, height));
        EXPECT_EQ(host.root()->size(), QSize(width, height));
        EXPECT_EQ(host.idle(), 0);
    }
    stop.store(true);
    EXPECT_TRUE(host.pumpUntil([&] { return done.load(); }));
    render.join();
}

} // namespace lv2_ui_concurrency_test

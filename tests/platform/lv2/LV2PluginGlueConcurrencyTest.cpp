// The glue's own main-queue thread: it runs the factory and the main queue's work from the first
// instantiate to the last cleanup, which joins it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/AudioUnit/LV2Plugin.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "tests/platform/lv2/LV2GlueTestSupport.hpp"

namespace lv2_plugin_glue_concurrency_test {

using kxtest::lv2::GlueHost;
using kxtest::lv2::SineUnit;
namespace LV2Port = platform::LV2Port;

// Thread ids and flags set on other threads, waited on with a bound.
struct Seen {
    // Guards the fields below, which the glue's thread writes and the test's thread reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id factoryThread;
    bool factoryOnMainThread = false;
    std::thread::id taskThread;
    std::thread::id timerThread;
    std::thread::id releaseTaskThread;
    bool glueThreadExited = false;

    template <typename Predicate>
    bool waitFor(Predicate predicate) {
        std::unique_lock lock(mutex);
        // The predicate runs with the mutex held and must not lock it again. The result is false
        // if it still fails after ten seconds, so a lost wake-up fails the test instead of hanging
        // it.
        return changed.wait_for(lock, std::chrono::seconds(10), predicate);
    }
    template <typename Change>
    void set(Change change) {
        {
            std::lock_guard lock(mutex);
            // Runs under the lock, so a change must not call set() or waitFor() itself.
            change();
        }
        changed.notify_all();
    }
};

// The factory is a plain function and cannot capture the test's object, so it finds it here. It
// must be set before instantiate and stay valid until cleanup has joined the glue's thread.
Seen* gSeen = nullptr;

// Set when the thread that made it exits.
struct ExitMark {
    // Set by the factory on the thread it runs on, so only that thread reports its exit.
    bool armed = false;
    ~ExitMark() {
        if (armed) gSeen->set([] { gSeen->glueThreadExited = true; });
    }
};

// Posts a main-queue task while it is released.
class ReleasePostingUnit : public SineUnit {
public:
    using SineUnit::SineUnit;
    // Runs before SineUnit's destructor. The task captures nothing from the unit, because it can
    // run only after the unit has begun to go away.
    ~ReleasePostingUnit() override {
        platform::DispatchQueue::main()->async(
            [] { gSeen->set([] { gSeen->releaseTaskThread = std::this_thread::get_id(); }); });
    }
};

std::shared_ptr<platform::AudioUnit> makeUnit(const platform::LV2InstanceContext& context) {
    gSeen->set([] {
        gSeen->factoryThread = std::this_thread::get_id();
        gSeen->factoryOnMainThread = platform::MainQueue::isMainThread();
    });
    // One per thread, destroyed as the thread ends, which makes its destructor the sign that the
    // thread has really finished.
    thread_local ExitMark mark;
    mark.armed = true;
    return platform::AudioUnit::make<ReleasePostingUnit>(platform::ComponentDescription{}, 0, context.sampleRate);
}

const platform::LV2PluginDefinition kThreadDefinition{"urn:kestrix:test:glue-thread", &makeUnit};

TEST(LV2PluginGlueConcurrencyTest, TheGlueOwnsTheMainQueueFromInstantiateToCleanup) {
    Seen seen;
    gSeen = &seen;
    // Makes the test's thread the main one first, so the test can see the glue take the role over
    // and hand it back.
    platform::MainQueue::bindToCurrentThread();
    platform::MainQueue::setWakeHandler({});
    platform::LV2Glue::setOwnsMainQueue(true);
    const LV2_Descriptor* descriptor = platform::lv2Descriptor(kThreadDefinition);
    const std::thread::id testThread = std::this_thread::get_id();

    for (int round = 0; round < 2; ++round) {  // a later instantiate starts a new thread
        SCOPED_TRACE(round);
        // Clears the ids of the round before, which could otherwise satisfy the checks without
        // anything having run.
        seen.set([&] {
            seen.factoryThread = seen.taskThread = seen.timerThread = seen.releaseTaskThread = {};
            seen.glueThreadExited = false;
        });
        GlueHost host(descriptor);
        LV2_Handle handle = host.instantiate(48000);
        ASSERT_NE(handle, nullptr);
        std::thread::id glueThread;
        {
            std::lock_guard lock(seen.mutex);
            // Read without waiting: the factory has finished by the time instantiate returns a
            // handle.
            glueThread = seen.factoryThread;
            EXPECT_TRUE(seen.factoryOnMainThread);
        }
        EXPECT_NE(glueThread, testThread);
        EXPECT_FALSE(platform::MainQueue::isMainThread());

        platform::DispatchQueue::main()->async(
            [&seen] { seen.set([&] { seen.taskThread = std::this_thread::get_id(); }); });
        platform::DispatchQueue::main()->asyncAfter(0.001, [&seen] {
            seen.set([&] { seen.timerThread = std::this_thread::get_id(); });
        });
        // Both the plain task and the timer must run on the thread that ran the factory, while
        // this thread only waits.
        EXPECT_TRUE(seen.waitFor([&] { return seen.taskThread == glueThread && seen.timerThread == glueThread; }));

        std::vector<float> left(512), right(512);
        descriptor->connect_port(handle, LV2Port::LeftOutput, left.data());
        descriptor->connect_port(handle, LV2Port::RightOutput, right.data());
        descriptor->activate(handle);
        descriptor->run(handle, 512);
        // Sample 1 is the first that tells sound from silence, as the sine is 0 at sample 0.
        EXPECT_NEAR(left[1], kxtest::lv2::sineSample(0.5, 440, 48000, 1), 1e-4);
        descriptor->deactivate(handle);

        descriptor->cleanup(handle);
        // Cleanup returns once the thread has run what the release queued and has exited.
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.releaseTaskThread, glueThread);
        EXPECT_TRUE(seen.glueThreadExited);
        EXPECT_TRUE(platform::MainQueue::isMainThread()) << "the main queue is the test thread's again";
    }
    // Only after the last cleanup, when no glue thread is left that could still use the pointer.
    gSeen = nullptr;
    // Takes back the resources folder set while instantiating, so later tests in this process do
    // not inherit it.
    platform::Paths::setBundleResources({});
}

} // namespace lv2_plugin_glue_concurrency_test

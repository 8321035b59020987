// The periodic function: its program, calls on the main queue once per period of rendered audio
// (none while stopped, none lost while the main queue waits), silence; and the shared callback
// word that calls its closure on the render thread.

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "Platform/Audio/RenderThread.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Operations/TWCustomUgen.hpp"
#include "Tonewright/Operations/TWPeriodicFunction.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace periodic_function_test {

// Renders a periodic function offline and then pumps the main queue by hand, so a test can tell
// what happened during the render from what was delivered afterwards. Handlers run only when the
// queue is pumped, so the tests render first, call runUntil or runPending next, and read the count
// last. The last test leaves the main queue out: it gives the shared callback word a closure of
// its own and counts calls made inside the render.
class PeriodicFunction : public kxtest::ManagerTest {
protected:
    // callbackUgen() hands out one shared object, so a closure left in its user data would stay
    // there for whatever test runs next. It is emptied before the base class tears the rest down.
    void TearDown() override {
        callbackUgen()->userData = std::any();
        kxtest::ManagerTest::TearDown();
    }
    // Turns seconds into frames at the configured sample rate, dropping any fraction, and renders
    // in buffers of 512 frames. The outer vector holds one entry per channel.
    static std::vector<std::vector<float>> renderSeconds(double seconds) {
        return filternodes::renderEngine(static_cast<std::uint32_t>(seconds * TWSettings::sampleRate()), 512);
    }
};

} // namespace periodic_function_test

using namespace periodic_function_test;

TEST_F(PeriodicFunction, ItsProgramFiresTheCustomWordEachPeriod) {
    const auto half = TWPeriodicFunction::make(0.5, [] {});
    EXPECT_EQ(half->quill(), "0.5 dmetro (_triggerFunction fe) 0 0");
    EXPECT_EQ(half->duration, 0.5);
    ASSERT_NE(half->triggerFunctionUgen, nullptr);
    EXPECT_EQ(half->triggerFunctionUgen->name(), "triggerFunction");
    EXPECT_EQ(half->triggerFunctionUgen->argTypes(), "f");
    // The unit generator passed on with the program must be the very object held in the field:
    // shared pointers compare by address, not by content.
    EXPECT_EQ(half->customUgens(), std::vector<std::shared_ptr<TWCustomUgen>>{half->triggerFunctionUgen});
    EXPECT_NE(half->internalAU(), nullptr);
    EXPECT_FALSE(half->isStarted());

    // A whole-number period is still written with a decimal point: 2 becomes "2.0".
    EXPECT_EQ(TWPeriodicFunction::make(2, [] {})->quill(), "2.0 dmetro (_triggerFunction fe) 0 0");
    // The frequency is turned into a period: 4 per second gives 1 / 4 = 0.25 s.
    EXPECT_EQ(TWPeriodicFunction::makeWithFrequency(4, [] {})->duration, 0.25);
}

TEST_F(PeriodicFunction, CallsOncePerPeriodOnTheMainQueueOnlyWhileStarted) {
    int calls = 0;
    bool offMain = false;
    const auto function = TWPeriodicFunction::make(0.5, [&] {
        ++calls;
        // Latches: one call off the main thread keeps the flag true for the rest of the test.
        offMain = offMain || !platform::MainQueue::isMainThread();
    });
    // The function is not wired into the output. An empty mixer serves as output, and the function
    // is given to start() separately.
    TWManager::setOutput(TWMixer::make());
    TWManager::start({function});

    renderSeconds(2);
    platform::MainQueue::runPending();
    EXPECT_EQ(calls, 0) << "stopped: never called";

    function->start();
    // Ten seconds rendered while the main queue waits: every call is kept.
    const auto out = renderSeconds(10);
    // 10 s at a period of 0.5 s makes 20 triggers, yet none has been handled because nothing has
    // pumped the queue since the render.
    EXPECT_EQ(calls, 0) << "calls run on the main queue";
    EXPECT_TRUE(platform::MainQueue::runUntil([&] { return calls >= 20; }, 30));
    // runUntil may return as soon as the count is 20, so the rest of the queue is run as well; a
    // surplus call would then show as 21.
    platform::MainQueue::runPending();
    EXPECT_EQ(calls, 20);
    EXPECT_FALSE(offMain);
    for (const auto& channel : out) EXPECT_EQ(channel, std::vector<float>(channel.size(), 0.0f)) << "silent";

    function->stop();
    // One more second would add two calls if the function were still running.
    renderSeconds(1);
    platform::MainQueue::runPending();
    EXPECT_EQ(calls, 20);
}

TEST_F(PeriodicFunction, APeriodOfZeroOrBelowIsRefusedAndNeverCalls) {
    // -0.0 compares equal to 0.0 and must be refused like it. The -0.5 pass goes through
    // makeWithFrequency, where -2 per second gives a period of 1 / -2 = -0.5 s.
    for (const double every : {0.0, -0.0, -0.5, -std::numeric_limits<double>::infinity()}) {
        platform::LogCapture log;
        // Shared with the handler, which a call left on the main queue may run after this pass.
        const auto calls = std::make_shared<int>(0);
        const auto count = [calls] { ++*calls; };
        const auto function =
            every == -0.5 ? TWPeriodicFunction::makeWithFrequency(-2, count) : TWPeriodicFunction::make(every, count);
        EXPECT_TRUE(log.contains("A periodic function needs a period above 0 seconds, not")) << every;
        EXPECT_TRUE(function->customUgens().empty()) << every << ": nothing in the program reaches the handler";
        TWManager::setOutput(TWMixer::make());
        TWManager::start({function});
        function->start();
        const auto out = renderSeconds(0.1);
        platform::MainQueue::runPending();
        EXPECT_EQ(*calls, 0) << every;
        for (const auto& channel : out) EXPECT_EQ(channel, std::vector<float>(channel.size(), 0.0f)) << every;
        TWManager::stop();
    }
}

TEST_F(PeriodicFunction, TheCallbackWordCallsItsClosureOnTheRenderThreadAndPassesItsInput) {
    // Static, so the closure can use the counters without capturing them, and therefore reset
    // below in case the test runs more than once in a process.
    static std::atomic<int> calls{0};
    static std::atomic<int> offRender{0};
    calls = 0;
    offRender = 0;
    // std::any keeps the exact type it is given, so the lambda is wrapped in std::function<void()>
    // instead of being stored as its own closure type.
    callbackUgen()->userData = std::function<void()>([] {
        calls.fetch_add(1, std::memory_order_relaxed);
        if (!platform::isRenderThread()) offRender.fetch_add(1, std::memory_order_relaxed);
    });
    EXPECT_EQ(callbackUgen()->name(), "triggerFunction");
    EXPECT_EQ(callbackUgen()->argTypes(), "f");
    EXPECT_EQ(callbackUgen(), callbackUgen());

    // Register 0 is the trigger: 3 passes through on both channels, and calls on every frame.
    const auto node = TWOperationGenerator::make("(0 p) (_triggerFunction fe) dup", {callbackUgen()});
    node->setParameters({3});
    node->start();
    TWManager::setOutput(node);
    TWManager::start();
    const auto out = filternodes::renderEngine(1024, 256);
    for (const auto& channel : out) EXPECT_EQ(channel, std::vector<float>(1024, 3.0f));
    // One call per frame, not per channel: dup copies the result after the word has run, so 1024
    // frames on two channels give 1024 calls.
    EXPECT_EQ(calls.load(), 1024);
    EXPECT_EQ(offRender.load(), 0);

    // A zero calls nothing.
    node->setParameters({0});
    filternodes::renderEngine(256, 256);
    EXPECT_EQ(calls.load(), 1024);
    TWManager::stop();

    // Other user data: only the pass-through.
    callbackUgen()->userData = 42;
    node->setParameters({2});
    TWManager::start();
    const auto passed = filternodes::renderEngine(256, 256);
    EXPECT_EQ(passed[0], std::vector<float>(256, 2.0f));
    EXPECT_EQ(calls.load(), 1024);
}

// A periodic function rendered on a thread of its own while the main thread pumps its queue:
// every trigger reaches the main queue once, in order, across the render and relay threads.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Operations/TWPeriodicFunction.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace periodic_function_concurrency_test {

class PeriodicFunctionConcurrency : public kxtest::ManagerTest {};

TEST_F(PeriodicFunctionConcurrency, TriggersFromTheRenderThreadReachTheMainQueueOnceEach) {
    std::vector<int> calls;
    int next = 0;
    const auto function = TWPeriodicFunction::make(0.05, [&] { calls.push_back(next++); });
    TWManager::setOutput(TWMixer::make());
    TWManager::start({function});
    function->start();

    // 2 s at a period of 0.05 s: 40 triggers, handled while the render goes on.
    std::thread renderer([] {
        filternodes::renderEngine(static_cast<std::uint32_t>(2 * TWSettings::sampleRate()), 256);
    });
    const bool all = platform::MainQueue::runUntil([&] { return calls.size() >= 40; }, 60);
    renderer.join();
    platform::MainQueue::runPending();
    EXPECT_TRUE(all);
    ASSERT_EQ(calls.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(calls[std::size_t(i)], i);
}

} // namespace periodic_function_concurrency_test

// A start or stop from another thread while a kernel counts a stopAfter down is never lost.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "KernelStopAfterSupport.hpp"

namespace kernel_stop_after_concurrency_test {

using namespace kernel_stop_after_support;

// The render thread counts down while another thread keeps setting countdowns, starting and
// stopping; the last call, a start, stands.
TEST(KernelStopAfterConcurrency, TheLastStartStands) {
    Distortion k;
    std::atomic<bool> done{false};
    std::thread render([&] {
        double time = 0;
        while (!done.load(std::memory_order_acquire)) renderCycle(k, time);
    });
    for (int i = 0; i < 2000; ++i) {
        k.dsp->stopAfter(static_cast<double>(i % 5) * kCycle / kRigRate);
        if (i % 3 == 0) k.dsp->stop();
        if (i % 7 == 0) std::this_thread::yield();
        k.dsp->start();
    }
    done.store(true, std::memory_order_release);
    render.join();
    EXPECT_TRUE(k.dsp->isPlaying());
    double time = 0;
    renderCycle(k, time);
    EXPECT_FALSE(passesInput(k));
}

} // namespace kernel_stop_after_concurrency_test

// The render-thread guard itself: render blocks that allocate, free, lock, wait or sleep are
// reported as a test failure naming the call and its call site; the same calls on a thread that
// is not rendering are not. Runs under AddressSanitizer and ThreadSanitizer alike.

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <linux/futex.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "AudioGraphTestSupport.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "tests/support/RenderGuard.hpp"

namespace {

using ::testing::HasSubstr;

// Writing each pointer through a volatile variable makes the allocation observable, so the
// compiler can't drop a malloc and free pair and leave the guard nothing to count.
void* volatile gEscape = nullptr;

// `heap` picks which of the guard's two counters must stay at zero: blocking calls when true, heap
// operations when false. A row's `make` therefore must not mix the two kinds.
struct ForbiddenCall {
    const char* name;
    bool heap;
    const char* reported; // the call as the report names it
    std::function<void()> make;
};

// The primitives are static so that the captureless lambdas can reach them and they outlive the
// returned table.
std::vector<ForbiddenCall> forbiddenCalls() {
    static std::mutex mutex;
    static std::shared_mutex sharedMutex;
    static std::condition_variable condition;
    static sem_t semaphore;
    // Each call hands the previous block to realloc and keeps the result, so this row makes one
    // heap call and needs no free.
    static void* reallocated = std::malloc(16);
    static std::once_flag semaphoreMade;
    // Both tests that walk the table call this function, and initialising a live semaphore again
    // is undefined. The count starts at 0, so a wait on it can't succeed.
    std::call_once(semaphoreMade, [] { sem_init(&semaphore, 0, 0); });
    return {
        {"malloc", true, "malloc", [] { gEscape = std::malloc(64); std::free(gEscape); }},
        {"calloc", true, "calloc", [] { gEscape = std::calloc(4, 16); std::free(gEscape); }},
        {"realloc", true, "realloc",
         [] { reallocated = std::realloc(reallocated, 32); }},
        {"aligned_alloc", true, "aligned_alloc", [] { gEscape = std::aligned_alloc(64, 64); std::free(gEscape); }},
        {"posix_memalign", true, "posix_memalign",
         [] {
             void* pointer = nullptr;
             if (posix_memalign(&pointer, 64, 64) == 0) gEscape = pointer;
             std::free(gEscape);
         }},
        {"new", true, "operator new", [] { delete new std::vector<int>(16); }},
        {"mutex", false, "pthread_mutex_lock", [] { const std::lock_guard lock(mutex); }},
        {"rwlock", false, "pthread_rwlock_rdlock", [] { const std::shared_lock lock(sharedMutex); }},
        {"condition", false, "pthread_cond_clockwait",
         [] {
             // Taking the mutex with try_lock avoids pthread_mutex_lock, which would otherwise be
             // the first call in the report instead of the condition wait.
             std::unique_lock lock(mutex, std::defer_lock);
             if (lock.try_lock()) condition.wait_for(lock, std::chrono::microseconds(1));
         }},
        {"semaphore", false, "sem_timedwait",
         [] {
             timespec now{};
             // sem_timedwait takes an absolute CLOCK_REALTIME deadline. The current time has
             // passed by the time it is checked, so the call times out at once.
             clock_gettime(CLOCK_REALTIME, &now);
             sem_timedwait(&semaphore, &now);
         }},
        {"futex", false, "futex wait",
         [] {
             static int word = 0;
             const timespec none{};
             // The word holds 0 while the wait expects 1, so the kernel returns immediately
             // instead of putting the thread to sleep.
             syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 1, &none, nullptr, 0);
         }},
        {"sleep", false, "nanosleep", [] { std::this_thread::sleep_for(std::chrono::microseconds(1)); }},
        {"usleep", false, "usleep", [] { usleep(1); }},
    };
}

/// Renders one cycle of a source node whose render block makes `call`.
void renderCallingFromTheBlock(const std::function<void()>& call) {
    auto engine = platform::AudioEngine::make();
    const auto format = platform::AudioFormat::standard(kxtest::kGraphRate, 1);
    // With manual rendering a cycle runs when renderManual asks for it, so each table row gets its
    // own render without a device.
    engine->enableManualRenderingMode(platform::ManualRenderingMode::Realtime, format, 256);
    auto source = platform::SourceNode::make(
        [call](bool&, const platform::AudioTimeStamp&, std::uint32_t frames, platform::AudioBufferList& output) {
            call();
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c)
                std::fill_n(static_cast<float*>(output.buffers[c].data), frames, 0.25f);
            return platform::RenderStatus::NoErr;
        },
        format);
    engine->attach(source);
    engine->connect(source, engine->mainMixerNode(), std::nullopt);
    engine->start();
    std::vector<float> samples(256);
    platform::AudioBufferList list;
    list.numberBuffers = 1;
    // The list only points at `samples`, which must outlive the render: one channel of 256 floats,
    // 1024 bytes.
    list.buffers[0] = {1, 256 * sizeof(float), samples.data()};
    kxtest::RenderGuard::take(); // what setting up did is none of the render's business
    EXPECT_EQ(engine->renderManual(256, list, nullptr), platform::ManualRenderingStatus::Success);
    // The buffer starts as zeros, so 0.25 shows that the block ran and went on to fill its output
    // after the forbidden call.
    EXPECT_EQ(samples[100], 0.25f);
}

TEST(RenderGuardConcurrency, EveryForbiddenCallInARenderBlockFailsTheTestNamingItsCallSite)
{
    for (const ForbiddenCall& forbidden : forbiddenCalls()) {
        SCOPED_TRACE(forbidden.name);
        renderCallingFromTheBlock(forbidden.make);
        ::testing::TestPartResultArray failures;
        {
            // While this reporter lives, failures raised on this thread land in `failures` instead
            // of failing the test. Its scope ends before the assertions below, so that theirs
            // count as real failures.
            const ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            kxtest::RenderGuard::expectClean();
        }
        // If the guard missed the call the array is empty, and the test has to stop here before it
        // asks for result 0.
        ASSERT_EQ(failures.size(), 1);
        const std::string message = failures.GetTestPartResult(0).message();
        EXPECT_THAT(message, HasSubstr(std::string("The first: ") + forbidden.reported + " on a render thread at "));
        // The call site is the lambda of the table above, not the guard or the runtime.
        EXPECT_THAT(message, HasSubstr("RenderGuardConcurrencyTest.cpp:"));
        // A heap row may count several operations, as malloc and its free do, so only the zero
        // blocking count is fixed. In the other text the leading space keeps a count such as 10
        // from matching as 0.
        EXPECT_THAT(message, HasSubstr(forbidden.heap ? "heap operation(s) and 0 blocking" : " 0 heap operation(s)"));
        // expectClean must also have emptied the findings, or this row's calls would be charged to
        // the next one.
        EXPECT_TRUE(kxtest::RenderGuard::take().clean());
    }
}

TEST(RenderGuardConcurrency, TheSameCallsOffTheRenderThreadOrPausedPass)
{
    for (const ForbiddenCall& forbidden : forbiddenCalls()) {
        SCOPED_TRACE(forbidden.name);
        // Neither this new thread nor the test thread below is marked as rendering, so the guard
        // must ignore the call on both.
        std::thread([&] { forbidden.make(); }).join();
        forbidden.make();
        {
            const kxtest::RenderThread rendering;
            // The thread is marked as rendering at this point, so the pause alone keeps the call
            // out of the findings.
            const kxtest::RenderGuardPause paused;
            forbidden.make();
        }
        EXPECT_TRUE(kxtest::RenderGuard::take().clean());
    }
}

TEST(RenderGuardConcurrency, CountsEveryCallOfEveryRenderingThread)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            // The mark belongs to the thread that makes it, so each worker has to create its own.
            const kxtest::RenderThread rendering;
            // One mutex is shared by all four threads, so locks may contend; a contended lock must
            // still count once.
            static std::mutex mutex;
            for (int i = 0; i < 100; ++i) {
                void* volatile block = std::malloc(8);
                std::free(block);
                const std::lock_guard lock(mutex);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto findings = kxtest::RenderGuard::take();
    // Four threads make 100 rounds of one malloc and one free, 4 * 100 * 2 = 800, and lock once a
    // round, 4 * 100 = 400. A lost update between threads would show as a smaller number.
    EXPECT_EQ(findings.heapOperations, 800);
    EXPECT_EQ(findings.blockingCalls, 400);
    EXPECT_THAT(findings.report, HasSubstr("RenderGuardConcurrencyTest.cpp:"));
}

TEST(RenderGuardConcurrency, TheNullDevicesTimerThreadIsARenderThread)
{
    class AllocatingClient : public platform::AudioDevice::Client {
    public:
        void renderDevice(std::uint32_t, const platform::AudioBufferList*, platform::AudioBufferList&,
                          const platform::AudioTimeStamp&) noexcept override {
            // fetch_add returns the old value, so only the fourth callback allocates, however many
            // follow.
            if (callbacks.fetch_add(1) == 3) {
                gEscape = std::malloc(32);
                std::free(gEscape);
            }
        }
        std::atomic<int> callbacks{0};
    };
    auto device = platform::AudioDevice::openNull(48000, 64);
    AllocatingClient client;
    device->start(client);
    // The wait is bounded by 2000 sleeps of 1 ms or more. Eight callbacks put the allocating
    // fourth one well in the past.
    for (int wait = 0; wait < 2000 && client.callbacks.load() < 8; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The client is declared after the device and so destroyed first; the device must stop calling
    // it before then. Stopping ahead of the assertion covers the early return of a failed one too.
    device->stop();
    ASSERT_GE(client.callbacks.load(), 8);
    const auto findings = kxtest::RenderGuard::take();
    // One malloc and one free make 2. Without the rendering mark on the device's thread this would
    // be 0.
    EXPECT_EQ(findings.heapOperations, 2);
    EXPECT_EQ(findings.blockingCalls, 0);
    EXPECT_THAT(findings.report, HasSubstr("malloc on a render thread at "));
}

} // namespace

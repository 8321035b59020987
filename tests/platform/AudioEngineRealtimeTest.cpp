// Checks that a render cycle allocates, frees and locks nothing. This file replaces the global
// allocation functions (and, outside sanitizer builds, pthread_mutex_lock and the rwlock locks)
// for the whole platform_tests binary; they only count on a thread that has switched counting
// on, and only between RealtimeWatch's construction and destruction.

#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "AudioGraphTestSupport.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/MixerNode.hpp"

namespace {

thread_local bool tCounting = false;
std::atomic<long> gAllocations{0};
std::atomic<long> gFrees{0};
std::atomic<long> gLocks{0};

void* allocate(std::size_t size) {
    if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
    const auto align = static_cast<std::size_t>(alignment);
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}

void release(void* pointer) {
    if (tCounting && pointer) gFrees.fetch_add(1, std::memory_order_relaxed);
    std::free(pointer);
}

/// Counts what the calling thread allocates, frees and locks while it lives.
class RealtimeWatch {
public:
    RealtimeWatch() {
        gAllocations = 0;
        gFrees = 0;
        gLocks = 0;
        tCounting = true;
    }
    ~RealtimeWatch() { tCounting = false; }
};

} // namespace

void* operator new(std::size_t size) {
    if (void* pointer = allocate(size)) return pointer;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* pointer = allocate(size)) return pointer;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* pointer = allocateAligned(size, alignment)) return pointer;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (void* pointer = allocateAligned(size, alignment)) return pointer;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }

// The sanitizers intercept these themselves; replacing them there would blind them.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KX_COUNTS_LOCKS 1

namespace {
template <typename Function>
Function nextSymbol(const char* name) {
    Function function = nullptr;
    void* symbol = dlsym(RTLD_NEXT, name);
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}
} // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    using Lock = int (*)(pthread_mutex_t*);
    static std::atomic<Lock> real{nullptr};
    if (tCounting) gLocks.fetch_add(1, std::memory_order_relaxed);
    Lock lock = real.load(std::memory_order_relaxed);
    if (!lock) {
        lock = nextSymbol<Lock>("pthread_mutex_lock");
        real.store(lock, std::memory_order_relaxed);
    }
    return lock(mutex);
}

extern "C" int pthread_rwlock_rdlock(pthread_rwlock_t* rwlock) {
    using Lock = int (*)(pthread_rwlock_t*);
    static std::atomic<Lock> real{nullptr};
    if (tCounting) gLocks.fetch_add(1, std::memory_order_relaxed);
    Lock lock = real.load(std::memory_order_relaxed);
    if (!lock) {
        lock = nextSymbol<Lock>("pthread_rwlock_rdlock");
        real.store(lock, std::memory_order_relaxed);
    }
    return lock(rwlock);
}

extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* rwlock) {
    using Lock = int (*)(pthread_rwlock_t*);
    static std::atomic<Lock> real{nullptr};
    if (tCounting) gLocks.fetch_add(1, std::memory_order_relaxed);
    Lock lock = real.load(std::memory_order_relaxed);
    if (!lock) {
        lock = nextSymbol<Lock>("pthread_rwlock_wrlock");
        real.store(lock, std::memory_order_relaxed);
    }
    return lock(rwlock);
}
#endif

namespace {

using platform::AudioBufferList;
using platform::AudioEngine;
using platform::AudioFormat;
using platform::AudioNode;
using platform::ManualRenderingMode;
using platform::ManualRenderingStatus;

TEST(AudioEngineRealtime, TheCountersSeeWhatTheWatchedThreadDoes)
{
    static std::vector<int>* volatile escaped = nullptr;
    {
        const RealtimeWatch watch;
        escaped = new std::vector<int>(100);
        delete escaped;
    }
    EXPECT_GE(gAllocations.load(), 2);
    EXPECT_GE(gFrees.load(), 2);
#ifdef KX_COUNTS_LOCKS
    std::mutex mutex;
    {
        const RealtimeWatch watch;
        const std::lock_guard lock(mutex);
    }
    EXPECT_EQ(gLocks.load(), 1);
#endif
}

TEST(AudioEngineRealtime, ACycleOfATwentyNodeGraphAllocatesAndLocksNothing)
{
    // 8 sources → 4 mixers → 2 chains of 3 pass-through nodes → the main mixer → the output.
    auto engine = AudioEngine::make();
    engine->enableManualRenderingMode(ManualRenderingMode::Realtime, AudioFormat::standard(kxtest::kGraphRate, 2),
                                      512);
    auto main = engine->mainMixerNode();
    std::vector<std::shared_ptr<platform::MixerNode>> mixers;
    for (int m = 0; m < 4; ++m) {
        mixers.push_back(platform::MixerNode::make());
        engine->attach(mixers.back());
    }
    for (int s = 0; s < 8; ++s) {
        auto source = kxtest::sineSource(220.0 * (s + 1));
        source->setPan(s % 2 ? -0.5f : 0.5f);
        engine->attach(source);
        engine->connect(source, mixers[static_cast<std::size_t>(s / 2)], std::nullopt);
    }
    for (int chain = 0; chain < 2; ++chain) {
        std::shared_ptr<AudioNode> previous;
        for (int p = 0; p < 3; ++p) {
            auto pass = kxtest::PassThroughNode::make();
            engine->attach(pass);
            if (previous) {
                engine->connect(previous, pass, 0, 0, std::nullopt);
            } else {
                engine->connect(mixers[static_cast<std::size_t>(chain * 2)], pass, 0, 0, std::nullopt);
            }
            previous = pass;
        }
        engine->connect(previous, main, std::nullopt);
        engine->connect(mixers[static_cast<std::size_t>(chain * 2 + 1)], main, std::nullopt);
    }
    ASSERT_EQ(engine->attachedNodes().size(), 20u);
    // A tap on the render path as well.
    mixers[0]->installTap(0, 1024, AudioFormat(), [](const platform::PCMBuffer&, const platform::AudioTime&) {});
    engine->start();

    std::vector<float> left(256), right(256);
    AudioBufferList list;
    list.numberBuffers = 2;
    int failures = 0;
    double energy = 0;
    {
        const RealtimeWatch watch;
        for (int cycle = 0; cycle < 1000; ++cycle) {
            list.buffers[0] = {1, 256 * sizeof(float), left.data()};
            list.buffers[1] = {1, 256 * sizeof(float), right.data()};
            if (engine->renderManual(256, list, nullptr) != ManualRenderingStatus::Success) ++failures;
            energy += static_cast<double>(left[17]) * left[17];
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(energy, 0);
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_EQ(gFrees.load(), 0);
#ifdef KX_COUNTS_LOCKS
    EXPECT_EQ(gLocks.load(), 0);
#endif
    mixers[0]->removeTap(0);
}

} // namespace

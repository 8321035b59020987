#pragma once
// The render-thread guard. While a thread is marked as rendering (platform::RenderThreadScope at
// every render entry point, or kxtest::RenderThread in a helper that calls a kernel directly),
// every heap operation (malloc, calloc, realloc, free, posix_memalign, aligned_alloc, operator
// new and delete) and every blocking call (mutex and rwlock locks, condition waits, semaphore
// waits, futex waits, sleeps) on it is counted, and the first one's stack is kept.
//
// Under AddressSanitizer and ThreadSanitizer the heap is watched through the sanitizers'
// allocation hooks; elsewhere the test executable's own malloc family forwards to the C library.
// Blocking calls are interposed by the test executable and forwarded to the next definition (the
// sanitizer's interceptor, then the C library). The test main installs the guard and fails every
// test during which a render thread made such a call, naming its call site.

#include <cstdint>
#include <string>

namespace kxtest {

/// Marks the calling thread as rendering while it lives; scopes nest.
class RenderThread {
public:
    RenderThread() noexcept;
    ~RenderThread();
    RenderThread(const RenderThread&) = delete;
    RenderThread& operator=(const RenderThread&) = delete;
};

/// Lets the calling thread make forbidden calls while it lives, though it is rendering (a test
/// that sets up a render on purpose from inside a render callback).
class RenderGuardPause {
public:
    RenderGuardPause() noexcept;
    ~RenderGuardPause();
    RenderGuardPause(const RenderGuardPause&) = delete;
    RenderGuardPause& operator=(const RenderGuardPause&) = delete;
};

struct RenderGuardFindings {
    std::int64_t heapOperations = 0;
    std::int64_t blockingCalls = 0;
    /// The first forbidden call and where it was made ("calloc at sp_blsquare_init
    /// (…/sp_blsquare.c:42)"), followed by the frames above it; empty when there was none.
    std::string report;

    bool clean() const { return heapOperations == 0 && blockingCalls == 0; }
};

namespace RenderGuard {

/// Makes the guard live: called once by the test main before any test runs.
void install();
/// What rendering threads did since the last take, which clears it.
RenderGuardFindings take();
/// Adds a test failure describing the findings since the last take, if any, and clears them.
void expectClean();

} // namespace RenderGuard

} // namespace kxtest

#pragma once
// Flush-to-zero and denormals-are-zero, so that decaying filters and reverbs never fall into
// denormal arithmetic: set for good by the device threads before they first render, and around
// every render entry by a scope that restores the caller's mode.

#include <atomic>

#if defined(__x86_64__) || defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace platform {

namespace denormal_detail {

#if defined(__x86_64__) || defined(__SSE2__)
using ControlWord = unsigned int;
inline constexpr ControlWord kFlushBits = 0x8000u | 0x0040u; // MXCSR.FTZ | MXCSR.DAZ
inline ControlWord read() noexcept { return _mm_getcsr(); }
inline void write(ControlWord word) noexcept { _mm_setcsr(word); }
#elif defined(__aarch64__)
using ControlWord = unsigned long;
inline constexpr ControlWord kFlushBits = 1ul << 24; // FPCR.FZ
inline ControlWord read() noexcept {
    ControlWord word;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(word));
    return word;
}
inline void write(ControlWord word) noexcept { __asm__ __volatile__("msr fpcr, %0" : : "r"(word)); }
#else
using ControlWord = unsigned int;
inline constexpr ControlWord kFlushBits = 0;
inline ControlWord read() noexcept { return 0; }
inline void write(ControlWord) noexcept {}
#endif

} // namespace denormal_detail

/// Sets FTZ and DAZ on x86-64 (MXCSR) and FZ on AArch64 (FPCR); elsewhere does nothing.
inline void enableFlushDenormalsOnThisThread() noexcept {
    denormal_detail::write(denormal_detail::read() | denormal_detail::kFlushBits);
}

/// Sets the flush mode on the calling thread when `pending` asks for it and clears the request: a
/// device thread calls it before each render, its owner sets `pending` when the thread may be new.
inline void enableFlushDenormalsIfPending(std::atomic<bool>& pending) noexcept {
    if (!pending.load(std::memory_order_relaxed)) return;
    enableFlushDenormalsOnThisThread();
    pending.store(false, std::memory_order_relaxed);
}

/// Whether FTZ and DAZ are both set on the calling thread (x86-64), FZ (AArch64); false elsewhere.
inline bool flushDenormalsEnabledOnThisThread() noexcept {
    constexpr auto bits = denormal_detail::kFlushBits;
    return bits != 0 && (denormal_detail::read() & bits) == bits;
}

/// Flushes denormals on the calling thread for its lifetime, then restores the caller's mode.
class DenormalScope {
public:
    DenormalScope() noexcept : saved_(denormal_detail::read()) {
        denormal_detail::write(saved_ | denormal_detail::kFlushBits);
    }
    ~DenormalScope() { denormal_detail::write(saved_); }
    DenormalScope(const DenormalScope&) = delete;
    DenormalScope& operator=(const DenormalScope&) = delete;

private:
    denormal_detail::ControlWord saved_;
};

} // namespace platform

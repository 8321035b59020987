#pragma once
// Flush-to-zero and denormals-are-zero for the calling thread, set by the device threads before
// they first render, so that decaying filters and reverbs never fall into denormal arithmetic.

#if defined(__x86_64__) || defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace platform {

/// Sets FTZ and DAZ on x86-64 (MXCSR) and FZ on AArch64 (FPCR); elsewhere does nothing.
inline void enableFlushDenormalsOnThisThread() noexcept {
#if defined(__x86_64__) || defined(__SSE2__)
    constexpr unsigned int kFlushToZero = 0x8000;    // MXCSR.FTZ
    constexpr unsigned int kDenormalsAreZero = 0x0040; // MXCSR.DAZ
    _mm_setcsr(_mm_getcsr() | kFlushToZero | kDenormalsAreZero);
#elif defined(__aarch64__)
    unsigned long fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    fpcr |= 1ul << 24; // FPCR.FZ
    __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#endif
}

/// Whether FTZ and DAZ are both set on the calling thread (x86-64), FZ (AArch64); false elsewhere.
inline bool flushDenormalsEnabledOnThisThread() noexcept {
#if defined(__x86_64__) || defined(__SSE2__)
    return (_mm_getcsr() & 0x8040u) == 0x8040u;
#elif defined(__aarch64__)
    unsigned long fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    return (fpcr & (1ul << 24)) != 0;
#else
    return false;
#endif
}

} // namespace platform

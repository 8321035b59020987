/*
 * Reads the thread's floating-point control state into a plain snapshot and writes such a snapshot
 * back, using registers on x86-64 and AArch64 and the C rounding mode elsewhere. The watch
 * compares its stored snapshot with a fresh one, and on a difference restores the old mode and
 * reports both as text.
 */
#include "tests/support/FloatingPointMode.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdio>
#include <string>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace kxtest {

namespace {

#if defined(__x86_64__)
// Ordinary arithmetic sets these sticky bits, so leaving them in a snapshot would make two equal
// modes compare as different.
constexpr unsigned long kExceptionFlags = 0x3f;
constexpr unsigned long kDenormalsAreZero = 0x0040;
constexpr unsigned long kFlushToZero = 0x8000;

unsigned short readX87() noexcept {
    unsigned short word = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    return word;
}

void writeX87(unsigned short word) noexcept { __asm__ __volatile__("fldcw %0" : : "m"(word)); }

const char* sseRounding(unsigned long mxcsr) {
    // Bits 13 and 14 hold the rounding: 0x9fc0 >> 13 is 4, and 4 & 3 is 0, to nearest.
    switch ((mxcsr >> 13) & 3) {
    case 0: return "rounding to nearest";
    case 1: return "rounding down";
    case 2: return "rounding up";
    default: return "rounding toward zero";
    }
}
#elif defined(__aarch64__)
unsigned long readFpcr() noexcept {
    unsigned long word = 0;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(word));
    return word;
}

void writeFpcr(unsigned long word) noexcept { __asm__ __volatile__("msr fpcr, %0" : : "r"(word)); }
#endif

std::string hex(unsigned long value) {
    char text[24];
    // Pads to at least four digits, so 0x37f prints as 0x037f; sixteen digits with prefix and
    // terminator still fit.
    std::snprintf(text, sizeof text, "0x%04lx", value);
    return text;
}

} // namespace

FloatingPointMode FloatingPointMode::current() noexcept {
    FloatingPointMode mode;
#if defined(__x86_64__)
    mode.sse = _mm_getcsr() & ~kExceptionFlags;
    mode.x87 = readX87();
#elif defined(__aarch64__)
    mode.sse = readFpcr();
#endif
    mode.rounding = std::fegetround();
    return mode;
}

void FloatingPointMode::apply() const noexcept {
    // fesetround writes both units' rounding on x86-64; the whole words then follow.
    std::fesetround(rounding);
#if defined(__x86_64__)
    writeX87(static_cast<unsigned short>(x87));
    // The flags come from the live register and the rest from the snapshot, in which current()
    // cleared the flag bits, so the OR mixes nothing.
    _mm_setcsr(static_cast<unsigned int>((_mm_getcsr() & kExceptionFlags) | sse));
#elif defined(__aarch64__)
    writeFpcr(sse);
#endif
}

std::string FloatingPointMode::describe() const {
#if defined(__x86_64__)
    std::string text = "MXCSR " + hex(sse) + " (";
    if ((sse & kFlushToZero) != 0) text += "flush-to-zero, ";
    if ((sse & kDenormalsAreZero) != 0) text += "denormals-are-zero, ";
    return text + sseRounding(sse) + "), x87 control " + hex(x87);
#elif defined(__aarch64__)
    return "FPCR " + hex(sse) + ((sse & (1ul << 24)) != 0 ? " (flush-to-zero)" : "");
#else
    return "rounding mode " + std::to_string(rounding);
#endif
}

void FloatingPointModeWatch::expectUnchanged(const std::string& what) const {
    const FloatingPointMode after = FloatingPointMode::current();
    if (after == before_) return;
    // Restored before the message is built, so the reporting already runs in the old mode.
    before_.apply();
    ADD_FAILURE() << what << " left the thread's floating-point mode changed: it found "
                  << before_.describe() << " and left " << after.describe() << " (now restored)";
}

} // namespace kxtest

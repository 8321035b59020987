// The test main's floating-point mode check: a test that leaves its thread flushing denormals or
// rounding otherwise than it found it fails, naming the change, and the mode is put back for the
// tests that follow; exception flags that arithmetic raises are no change of mode.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cfenv>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/FloatingPointMode.hpp"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

using kxtest::FloatingPointMode;
using kxtest::FloatingPointModeWatch;

struct ModeChange {
    const char* name;
    std::function<void()> make;
    const char* reported; // part of the failure's text
};

std::vector<ModeChange> modeChanges() {
    std::vector<ModeChange> changes = {
        {"C rounding toward zero", [] { std::fesetround(FE_TOWARDZERO); }, "left"},
        {"C rounding upward", [] { std::fesetround(FE_UPWARD); }, "left"},
    };
#if defined(__x86_64__)
    changes.push_back({"flush-to-zero and denormals-are-zero", [] { _mm_setcsr(_mm_getcsr() | 0x8040u); },
                       "left MXCSR 0x9fc0 (flush-to-zero, denormals-are-zero, rounding to nearest)"});
    changes.push_back({"flush-to-zero", [] { _mm_setcsr(_mm_getcsr() | 0x8000u); }, "(flush-to-zero, rounding"});
    changes.push_back({"denormals-are-zero", [] { _mm_setcsr(_mm_getcsr() | 0x0040u); }, "(denormals-are-zero,"});
    changes.push_back({"SSE rounding only", [] { _MM_SET_ROUNDING_MODE(_MM_ROUND_DOWN); }, "rounding down"});
    changes.push_back({"an unmasked exception", [] { _mm_setcsr(_mm_getcsr() & ~0x0200u); }, "MXCSR 0x1d80"});
    changes.push_back({"x87 precision", [] {
                           unsigned short word = 0;
                           __asm__ __volatile__("fnstcw %0" : "=m"(word));
                           word = static_cast<unsigned short>(word & ~0x0300u); // single precision
                           __asm__ __volatile__("fldcw %0" : : "m"(word));
                       },
                       "x87 control 0x007f"});
#endif
    return changes;
}

TEST(FloatingPointModeCheck, FailsAndRestoresWhenAModeIsLeftChanged) {
    const FloatingPointMode start = FloatingPointMode::current();
    for (const ModeChange& change : modeChanges()) {
        SCOPED_TRACE(change.name);
        const FloatingPointModeWatch watch;
        change.make();
        ASSERT_NE(FloatingPointMode::current(), start);
        EXPECT_NONFATAL_FAILURE(watch.expectUnchanged("The test Suite.Case"), change.reported);
        EXPECT_EQ(FloatingPointMode::current(), start) << FloatingPointMode::current().describe();
    }
}

TEST(FloatingPointModeCheck, NamesTheTestAndBothModes) {
#if defined(__x86_64__)
    const FloatingPointModeWatch watch;
    _mm_setcsr(_mm_getcsr() | 0x8040u);
    EXPECT_NONFATAL_FAILURE(watch.expectUnchanged("The test Suite.Case"),
                            "The test Suite.Case left the thread's floating-point mode changed: it found MXCSR "
                            "0x1f80 (rounding to nearest), x87 control 0x037f and left MXCSR 0x9fc0 "
                            "(flush-to-zero, denormals-are-zero, rounding to nearest), x87 control 0x037f "
                            "(now restored)");
    EXPECT_EQ(FloatingPointMode::current(), watch.before());
#else
    GTEST_SKIP() << "the text names x86-64 registers";
#endif
}

// Raised exception flags are sticky state of the arithmetic, not a mode a test sets.
TEST(FloatingPointModeCheck, PassesAModePutBackAndRaisedExceptionFlags) {
    const FloatingPointModeWatch watch;
    std::fesetround(FE_DOWNWARD);
    std::fesetround(watch.before().rounding);
#if defined(__x86_64__)
    const unsigned int mxcsr = _mm_getcsr();
    _mm_setcsr(mxcsr | 0x8040u);
    _mm_setcsr(mxcsr);
#endif
    volatile float tiny = 1e-30f;
    volatile float product = tiny * tiny; // underflow and inexact
    (void)product;
    std::feraiseexcept(FE_DIVBYZERO | FE_INVALID);
    watch.expectUnchanged("The test Suite.Case");
    std::feclearexcept(FE_ALL_EXCEPT);
}

} // namespace

#pragma once
// The calling thread's floating-point mode: flush-to-zero, denormals-are-zero, rounding and
// exception masks (MXCSR and the x87 control word on x86-64, FPCR on AArch64, the C rounding mode
// elsewhere). Sticky exception flags are not part of it. The test main records it before each test
// and fails the test that leaves it changed, restoring it for the tests that follow.

#include <string>

namespace kxtest {

struct FloatingPointMode {
    unsigned long sse = 0; // MXCSR without its exception flags (x86-64); FPCR (AArch64)
    unsigned long x87 = 0; // x87 control word (x86-64)
    int rounding = 0;      // fegetround()

    /// The calling thread's mode.
    static FloatingPointMode current() noexcept;
    /// Makes this the calling thread's mode (exception flags stay as they are).
    void apply() const noexcept;
    /// "MXCSR 0x9fc0 (flush-to-zero, denormals-are-zero, rounding to nearest), x87 control 0x037f".
    std::string describe() const;

    friend bool operator==(const FloatingPointMode&, const FloatingPointMode&) = default;
};

/// Remembers the calling thread's mode when made.
class FloatingPointModeWatch {
public:
    FloatingPointModeWatch() noexcept : before_(FloatingPointMode::current()) {}

    const FloatingPointMode& before() const { return before_; }
    /// Adds a test failure naming `what` and both modes when the calling thread's mode is no longer
    /// the one it had, and puts it back.
    void expectUnchanged(const std::string& what) const;

private:
    FloatingPointMode before_;
};

} // namespace kxtest

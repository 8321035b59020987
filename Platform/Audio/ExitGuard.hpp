#pragma once
// Exit while audio runs. A return from main (or std::exit) destroys the program's static objects
// while device threads still render, the tap thread still delivers and device watchers still
// report: each of them may be inside client code that uses those objects. From the moment exit
// begins, such threads make no further call into client code (a render cycle outputs silence, a
// tap delivers nothing, a configuration change reaches no handler), and the exit waits, bounded,
// for the calls under way before it lets the destructors run.
//
// The exit handler is registered again by each start of an engine or a JACK device and each new
// tap, so that it runs before the static objects made until then are destroyed (handlers and
// destructors run in the reverse order of their registration and construction). A static object
// made after the last of these and used by client code on those threads is not covered.

namespace platform::detail {

/// Registers the exit handler (once more). Off the render thread.
void armExitGuard();

/// True once the process has begun to exit. Lock-free; any thread.
bool exitBegun() noexcept;

/// Brackets one call into client code on a thread that may still run during exit. When exit has
/// begun, `entered()` is false and the caller skips the call; otherwise the exit handler waits for
/// the bracket to close (at most a second, in case the call waits for the exiting thread).
/// Lock-free, allocates nothing: fit for the render thread. Brackets nest.
class ExitGuardedCall {
public:
    ExitGuardedCall() noexcept;
    ~ExitGuardedCall();
    ExitGuardedCall(const ExitGuardedCall&) = delete;
    ExitGuardedCall& operator=(const ExitGuardedCall&) = delete;

    bool entered() const noexcept { return entered_; }

private:
    bool entered_;
};

} // namespace platform::detail

#pragma once
// JACK's client threads (the process thread, the notification thread) run with asynchronous
// cancellation, and deactivating or closing a client cancels them wherever they are, also inside
// a callback of ours. A cancellation acted upon in a frame that has objects to destroy unwinds
// from an arbitrary instruction: the clean-up that runs belongs to whatever call site the
// unwinder finds (a scope not yet built, or one already gone), or the unwinder terminates.
//
// Every JACK callback is therefore a frame with nothing to destroy that holds cancellation off,
// calls its body (a function of its own, never inlined there) and restores it:
//
//     static int process(jack_nframes_t frames, void* arg) {
//         const auto held = holdJackCancellation();
//         static_cast<Self*>(arg)->cycle(frames); // [[gnu::noinline]]
//         restoreJackCancellation(held);
//         return 0;
//     }
//
// A cancellation requested meanwhile is acted upon in the restore, and unwinds through frames
// that have nothing to clean up. Callbacks are not noexcept, so that unwinding may pass them.
//
// Turning cancellation off is not enough: the C library (glibc 2.36) acts on the signal of an
// asynchronous cancellation that was sent while cancellation was on even when it arrives after
// it was turned off, as long as the type is asynchronous. The hold also makes the type deferred,
// which that signal respects.

#include <pthread.h>

namespace platform::detail {

/// The calling thread's cancellation state and type before a hold.
struct JackCancellation {
    int state = PTHREAD_CANCEL_ENABLE;
    int type = PTHREAD_CANCEL_ASYNCHRONOUS;
};

/// Turns the calling thread's cancellation off and its type to deferred; returns what to restore.
inline JackCancellation holdJackCancellation() {
    JackCancellation previous;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous.state);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &previous.type);
    return previous;
}

/// Restores what holdJackCancellation returned; a pending cancellation may end the thread here.
inline void restoreJackCancellation(JackCancellation previous) {
    pthread_setcanceltype(previous.type, nullptr);
    pthread_setcancelstate(previous.state, nullptr);
}

/// For callbacks that only JACK's notification thread makes: restores the state but leaves the
/// type deferred for the thread's life. Closing the client cancels that thread, also while it
/// handles the notifications the client's own deactivation brings; deferred, the cancellation is
/// acted upon at the thread's next cancellation point (its blocking socket read or write), never
/// inside one of libjack's destructors, which would end the process. Not for the process thread:
/// its wait is no cancellation point, so a deferred cancellation would never end it.
inline void settleJackNotificationThread(JackCancellation previous) {
    pthread_setcancelstate(previous.state, nullptr);
}

} // namespace platform::detail

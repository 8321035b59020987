#pragma once
// The start of the test tools that run as JACK clients in processes of their own: they end with
// the test that started them, also when it crashes, and wait for SIGTERM or SIGINT with sigwait.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace kxtool {

/// Ties the process to its parent and blocks the stop signals (before JACK starts its threads, so
/// that only sigwait sees them). False when the parent has already gone.
inline bool endWithParent(sigset_t& stopSignals) {
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return false;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return true;
}

} // namespace kxtool

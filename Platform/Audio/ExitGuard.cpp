#include "Platform/Audio/ExitGuard.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace platform::detail {

namespace {

// Plain atomics with constant initialisation: valid through the whole exit.
std::atomic<bool> gExitBegun{false};
std::atomic<int> gCallsUnderWay{0};
// The calls the current thread has under way: an exit begun inside one does not wait for itself.
thread_local int tCallsUnderWay = 0;

constexpr auto kLongestWait = std::chrono::seconds(1);

void beginExit() {
    if (gExitBegun.exchange(true, std::memory_order_seq_cst)) return;
    // Sequentially consistent with the brackets: a call that did not see the flag is counted here.
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    while (gCallsUnderWay.load(std::memory_order_seq_cst) > tCallsUnderWay &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

} // namespace

void armExitGuard() {
    if (!gExitBegun.load(std::memory_order_relaxed)) std::atexit(beginExit);
}

bool exitBegun() noexcept { return gExitBegun.load(std::memory_order_seq_cst); }

ExitGuardedCall::ExitGuardedCall() noexcept {
    gCallsUnderWay.fetch_add(1, std::memory_order_seq_cst);
    entered_ = !gExitBegun.load(std::memory_order_seq_cst);
    if (entered_) {
        ++tCallsUnderWay;
    } else {
        gCallsUnderWay.fetch_sub(1, std::memory_order_seq_cst);
    }
}

ExitGuardedCall::~ExitGuardedCall() {
    if (!entered_) return;
    --tCallsUnderWay;
    gCallsUnderWay.fetch_sub(1, std::memory_order_seq_cst);
}

} // namespace platform::detail

/*
 * Turns the session's preferred buffer duration into a period in frames, and runs a callback on
 * its own thread when another thread signals. The event thread shares a small state object with
 * its owner: signal sets a bit and wakes it, and the destructor sets a second bit that ends it.
 */
#include "Platform/Audio/DeviceSupport.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/NumberText.hpp"
#include "Platform/Session/AudioSession.hpp"

namespace platform::detail {

namespace {

// Separate bits, so a change and a quit can be pending together.
constexpr std::uint32_t kThreadEventChanged = 1u << 0;
constexpr std::uint32_t kThreadEventQuit = 1u << 1;

} // namespace

std::uint32_t preferredPeriodFrames(double rate, const char* backEnd) {
    const double seconds = AudioSession::sharedInstance().preferredIOBufferDuration();
    const double frames = seconds * rate;
    std::uint32_t period = kDefaultPeriod;
    std::string why;
    if (seconds == 0) {
        why = "no preferred I/O buffer duration is set";
    } else if (!std::isfinite(frames) || frames <= 0) {
        // Catches NaN, infinity and negative values before the range tests, since NaN would pass
        // both of them.
        why = "the preferred I/O buffer duration " + numberText(seconds) + " s is not a duration";
    } else if (frames < kShortestPeriod) {
        period = kShortestPeriod;
        why = "the preferred I/O buffer duration " + numberText(seconds) + " s is shorter than the shortest period";
    } else if (frames > kLongestPeriod) {
        period = kLongestPeriod;
        why = "the preferred I/O buffer duration " + numberText(seconds) + " s is longer than the longest period";
    } else {
        // 0.005 s at 48000 gives 240, returned without a log line; 0.0001 s gives 4.8 and ends as
        // 32 above.
        return static_cast<std::uint32_t>(std::lround(frames));
    }
    static const Log log(TW_DOMAIN_PREFIX, "audioDevice");
    log.write(seconds == 0 ? LogType::Info : LogType::Error,
              std::string(backEnd) + ": " + why + "; asking for " + std::to_string(period) + " frames");
    return period;
}

DeviceEventThread::DeviceEventThread(std::function<void()> onEvent) : state_(std::make_shared<State>()) {
    state_->onEvent = std::move(onEvent);
    // The thread gets its own copy of the shared pointer, so the state outlives this object if
    // need be.
    thread_ = std::thread(&DeviceEventThread::run, state_);
}

DeviceEventThread::~DeviceEventThread() {
    state_->events.fetch_or(kThreadEventQuit, std::memory_order_release);
    state_->events.notify_one();
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void DeviceEventThread::signal() noexcept {
    state_->events.fetch_or(kThreadEventChanged, std::memory_order_release);
    state_->events.notify_one();
}

void DeviceEventThread::run(const std::shared_ptr<State>& state) {
    for (;;) {
        // Takes and clears all bits at once, so earlier signals merge into one call, while one
        // raised during onEvent causes another.
        const std::uint32_t events = state->events.exchange(0, std::memory_order_acquire);
        // Quit wins over a pending change, which is then not reported.
        if (events & kThreadEventQuit) return;
        if (events == 0) {
            // Returns at once if a bit was set since the exchange, so no signal is missed.
            state->events.wait(0, std::memory_order_acquire);
            continue;
        }
        state->onEvent();
    }
}

} // namespace platform::detail

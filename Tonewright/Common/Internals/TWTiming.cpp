/*
 * Places playback positions on the engine's clock. While started, a TWNodeTiming keeps the moment
 * at which its position is 0 and measures from there; while stopped, it keeps the position itself,
 * and stopping turns the elapsed time into that held value. The functions shared by all timings
 * stop, position and then start them against one agreed time.
 */
#include "Tonewright/Common/Internals/TWTiming.hpp"

#include <cmath>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/Utilities/TWAudioTime.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

namespace {

bool hasClock(const platform::AudioTime& time) { return time.isHostTimeValid() || time.isSampleTimeValid(); }

double ioBufferDuration() { return platform::AudioSession::sharedInstance().ioBufferDuration(); }

} // namespace

platform::AudioTime TWTiming::commonStartTime() {
    const platform::AudioTime last = TWManager::engine()->outputNode()->lastRenderTime();
    return tw::offset(hasClock(last) ? last : tw::audioTimeNow(), ioBufferDuration());
}

platform::AudioTime TWTiming::syncStart(const std::vector<std::shared_ptr<TWTiming>>& timings, double position) {
    for (const auto& timing : timings) {
        timing->stop();
        timing->setPosition(position);
        timing->prepare();
    }
    // Read only after every prepare() has returned, so the time spent preparing does not use up
    // the one-buffer lead.
    const platform::AudioTime start = commonStartTime();
    for (const auto& timing : timings) timing->start(start);
    return start;
}

void TWTiming::synchronizeWith(const TWTiming& other, std::optional<platform::AudioTime> time) {
    stop();
    if (!other.isStarted()) return;
    const platform::AudioTime at = time ? *time : commonStartTime();
    // The position must be set before start(), because setPosition() stops the timing again.
    setPosition(other.position(at));
    start(at);
}

TWNodeTiming::TWNodeTiming(const std::shared_ptr<TWOutput>& node) : node_(node) {}

void TWNodeTiming::start(std::optional<platform::AudioTime> time) {
    if (isStarted()) return;
    const auto output = node_.lock();
    const auto outputNode = output ? output->outputNode() : nullptr;
    if (!outputNode) return;
    const platform::AudioTime last = outputNode->lastRenderTime();
    if (!hasClock(last)) return;
    if (time) {
        // Moves the base back by the held position: with 2 s held and a start at T, the base is T
        // − 2 s, so position(T) gives 2.
        baseTime_ = tw::extrapolateTimeShimmed(tw::offset(*time, -idleTime_), last);
    } else {
        baseTime_ = tw::offset(last, ioBufferDuration());
    }
}

void TWNodeTiming::stop() {
    if (!baseTime_) return;
    // When the two times share no clock there is no interval, and the previously held position
    // stays.
    if (const auto elapsed = tw::timeIntervalSince(tw::audioTimeNow(), *baseTime_)) idleTime_ = *elapsed;
    baseTime_.reset();
}

void TWNodeTiming::setPosition(double position) {
    stop();
    if (!std::isnan(position)) idleTime_ = position;
}

double TWNodeTiming::position(std::optional<platform::AudioTime> time) const {
    if (!baseTime_) return idleTime_;
    return tw::timeIntervalSince(time ? *time : tw::audioTimeNow(), *baseTime_).value_or(idleTime_);
}

std::optional<platform::AudioTime> TWNodeTiming::audioTime(double position) const {
    if (!baseTime_) return std::nullopt;
    return tw::offset(*baseTime_, position);
}

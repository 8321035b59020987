/*
 * Smooths a parameter by moving from one value to another over a count of samples. A setter stores
 * the target and raises a change counter; dezipperCheck compares it with the count already taken
 * up and starts a ramp if they differ. getAndStep then yields one value per call and counts down
 * the remaining samples. Position is derived from the ramp's length and what remains of it, so no
 * running value is accumulated.
 */
#include "Tonewright/Native/Base/ParameterRamper.hpp"

#include <algorithm>
#include <cmath>

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
}

struct ParameterRamper::State {
    // Both ends start equal with nothing remaining, so the ramper rests at the value.
    explicit State(float value) : uiValue(value), rampStart(value), rampEnd(value) {}

    std::atomic<float> uiValue;
    std::atomic<float> taper{1};
    std::atomic<float> skew{0};
    std::atomic<std::uint32_t> offset{0};
    std::atomic<float> rampStart;
    std::atomic<float> rampEnd;
    std::atomic<std::uint32_t> rampLength{0};
    std::atomic<std::uint32_t> samplesRemaining{0};
    // A change is pending exactly while these two counters differ.
    std::atomic<std::int32_t> changeCounter{0};
    std::atomic<std::int32_t> updateCounter{0};
};

ParameterRamper::ParameterRamper(float value) : state_(std::make_unique<State>(value)) {}

ParameterRamper::~ParameterRamper() = default;

// The counters are left alone: a change still pending leads to a flat ramp from this value to
// itself.
void ParameterRamper::setImmediate(float value) noexcept {
    state_->uiValue.store(value, relaxed);
    state_->rampStart.store(value, relaxed);
    state_->rampEnd.store(value, relaxed);
    state_->samplesRemaining.store(0, relaxed);
}

float ParameterRamper::init() noexcept {
    const float value = state_->uiValue.load(relaxed);
    state_->rampStart.store(value, relaxed);
    state_->rampEnd.store(value, relaxed);
    state_->samplesRemaining.store(0, relaxed);
    return value;
}

void ParameterRamper::reset() noexcept {
    state_->updateCounter.store(0, relaxed);
    state_->changeCounter.store(0, std::memory_order_release);
}

void ParameterRamper::setUIValue(float value) noexcept {
    state_->uiValue.store(value, relaxed);
    // Raised after the value is stored, with release order, so a check that sees the new count
    // also sees the value.
    state_->changeCounter.fetch_add(1, std::memory_order_release);
}

float ParameterRamper::getUIValue() const noexcept { return state_->uiValue.load(relaxed); }

void ParameterRamper::setTaper(float taper) noexcept { state_->taper.store(taper, relaxed); }

float ParameterRamper::getTaper() const noexcept { return state_->taper.load(relaxed); }

void ParameterRamper::setSkew(float skew) noexcept { state_->skew.store(std::clamp(skew, 0.0f, 1.0f), relaxed); }

float ParameterRamper::getSkew() const noexcept { return state_->skew.load(relaxed); }

void ParameterRamper::setOffset(std::uint32_t offset) noexcept { state_->offset.store(offset, relaxed); }

std::uint32_t ParameterRamper::getOffset() const noexcept { return state_->offset.load(relaxed); }

std::uint32_t ParameterRamper::remainingAfterOffset(std::uint32_t duration) const noexcept {
    const std::uint32_t offset = state_->offset.load(relaxed);
    // An offset of 30 in a duration of 100 leaves 70 samples, starting 0.3 along the curve. An
    // offset as long as the ramp leaves none, which jumps to the end and keeps the unsigned
    // subtraction from wrapping.
    return offset >= duration ? 0 : duration - offset;
}

void ParameterRamper::dezipperCheck(std::uint32_t duration) noexcept {
    const std::int32_t changes = state_->changeCounter.load(std::memory_order_acquire);
    if (changes == state_->updateCounter.load(relaxed)) return;
    // Stores the count read above, not a fresh one, so a change arriving meanwhile is found by the
    // next check. Several changes between two checks make one ramp to the latest value.
    state_->updateCounter.store(changes, relaxed);
    // The new ramp starts where the output is now, so a change during a ramp does not jump.
    const float current = state_->samplesRemaining.load(relaxed) == 0 ? state_->rampEnd.load(relaxed) : get();
    // The current output had to be worked out before this point, since get() reads the start, end
    // and length overwritten from here on.
    state_->rampStart.store(current, relaxed);
    state_->rampEnd.store(state_->uiValue.load(relaxed), relaxed);
    if (duration != 0) {
        state_->rampLength.store(duration, relaxed);
        state_->samplesRemaining.store(remainingAfterOffset(duration), relaxed);
    } else {
        state_->samplesRemaining.store(0, relaxed);
    }
}

void ParameterRamper::startRamp(float value, std::uint32_t duration) noexcept {
    if (duration == 0) {
        setImmediate(value);
        return;
    }
    // Must come before uiValue takes the new target, or the ramp would start at its own end.
    state_->rampStart.store(state_->uiValue.load(relaxed), relaxed);
    state_->rampLength.store(duration, relaxed);
    state_->samplesRemaining.store(remainingAfterOffset(duration), relaxed);
    state_->uiValue.store(value, relaxed);
    state_->rampEnd.store(value, relaxed);
}

float ParameterRamper::get() const noexcept {
    const auto length = static_cast<float>(state_->rampLength.load(relaxed));
    const auto remaining = static_cast<float>(state_->samplesRemaining.load(relaxed));
    // Runs from 0 towards 1 as the remaining samples fall; a length of 0 would divide by zero.
    const float x = (length - remaining) / length;
    const float taper = std::fabs(state_->taper.load(relaxed));
    const float skew = state_->skew.load(relaxed);
    const float start = state_->rampStart.load(relaxed);
    const float span = state_->rampEnd.load(relaxed) - start;
    const float a = start + span * std::pow(x, taper);
    // The counterpart curve is mirrored in both axes. A quarter of the way from 0 to 1 with taper
    // 2, a is 0.0625 and b about 0.134; skew 0.5 gives about 0.098. With taper 1 both are the
    // straight line.
    const double b = static_cast<double>(start) +
                     static_cast<double>(span) * (1.0 - std::pow(std::fabs(static_cast<double>(x) - 1.0),
                                                                 1.0 / static_cast<double>(taper)));
    return static_cast<float>(static_cast<double>(a * (1 - skew)) + static_cast<double>(skew) * b);
}

float ParameterRamper::getAndStep() noexcept {
    const std::uint32_t remaining = state_->samplesRemaining.load(relaxed);
    // At rest the end value is returned without get(), whose length may still be 0. A plain ramp
    // from 0 to 1 over 4 samples yields 0, 0.25, 0.5, 0.75, then 1 from here.
    if (remaining == 0) return state_->rampEnd.load(relaxed);
    const float value = get();
    state_->samplesRemaining.store(remaining - 1, relaxed);
    return value;
}

/*
 * Copies the input to the output and measures how loud the first two channels are, then reports
 * threshold crossings through a callback. process picks the measurement by mode, publishes one
 * level per channel and ends with testThreshold, which compares the mean of the published levels
 * with the threshold. The followers live from init to deallocate and keep their state from call to
 * call. The callback is shared with other threads without locking the render thread: the caller
 * publishes the pointer it is using, and setters delete a replaced callback only when it is not
 * that one.
 */
#include "Tonewright/Native/Kernels/TWAmplitudeTrackerDSPKernel.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "Tonewright/Native/DSP/sp_control.h"
#include "Tonewright/Native/Kernels/TWSilenceRest.hpp"

namespace {

/// The follower's coefficients for a half-power point: b = 2 − cos(2π·hp/sr), c2 = b − √(b² − 1),
/// c1 = 1 − c2, in double precision (b² − 1 is tiny and cancels badly in single precision).
void setAmplitudeTrackerHalfPowerPoint(const sp_data* sp, sp_rms* rms, float hertz) {
    // At 10 Hz and 48000 Hz, omega is about 0.00131, which makes c2 about 0.99869 and c1 about
    // 0.00131, so each sample moves the mean square by roughly a thousandth. At 0 Hz, b is 1, c2
    // is 1 and c1 is 0, and the follower never leaves 0.
    rms->half_power_frequency = hertz;
    const double omega = 6.283185307179586 * static_cast<double>(hertz) / static_cast<double>(sp->sampleRate);
    const double b = 2.0 - std::cos(omega);
    const auto c2 = static_cast<float>(b - std::sqrt(b * b - 1.0));
    // A rate that gives no coefficient leaves a follower that measures 0.
    rms->c2 = std::isfinite(c2) ? c2 : 1.0f;
    rms->c1 = 1.0f - rms->c2;
    rms->q = 0.0f;
}

} // namespace

TWAmplitudeTrackerDSPKernel::~TWAmplitudeTrackerDSPKernel() {
    destroyFollowers();
    // Unlike releaseRetiredCallbacks, this deletes without looking at callbackInUse_, so process
    // must have finished for good before the kernel is destroyed.
    delete callback_.exchange(nullptr);
    for (ThresholdCallback* retired : retired_) delete retired;
}

void TWAmplitudeTrackerDSPKernel::destroyFollowers() {
    if (leftRMS_) sp_rms_destroy(&leftRMS_);
    if (rightRMS_) sp_rms_destroy(&rightRMS_);
    leftRMS_ = nullptr;
    rightRMS_ = nullptr;
}

void TWAmplitudeTrackerDSPKernel::init(int channelCount, double rate) {
    TWSingleInputKernel::init(channelCount, rate);
    destroyFollowers();
    // The half-power point is read once here, so both followers get the same coefficients even if
    // a setter runs meanwhile.
    const float hertz = halfPowerPoint();
    for (sp_rms** follower : {&leftRMS_, &rightRMS_}) {
        if (!sp_rms_create(follower) || !*follower) {
            *follower = nullptr;
            // A follower that could not be made leaves only its own channel at level 0 in modes 0
            // and 1; the other channel is still measured.
            continue;
        }
        sp_rms_init(sp, *follower);
        setAmplitudeTrackerHalfPowerPoint(sp, *follower, hertz);
    }
}

void TWAmplitudeTrackerDSPKernel::deallocate() {
    destroyFollowers();
    // releaseRetiredCallbacks needs this lock, as a setter may be changing the list. The callback
    // now installed is not touched.
    std::lock_guard lock(retiredMutex_);
    releaseRetiredCallbacks();
}

void TWAmplitudeTrackerDSPKernel::setHalfPowerPoint(float hertz) {
    if (std::isfinite(hertz)) halfPowerPoint_.store(hertz, std::memory_order_relaxed);
}

void TWAmplitudeTrackerDSPKernel::setThreshold(float threshold) {
    if (std::isfinite(threshold)) threshold_.store(threshold, std::memory_order_relaxed);
}

void TWAmplitudeTrackerDSPKernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    const bool started = isStarted();
    const std::int32_t mode = mode_.load(std::memory_order_relaxed);
    const auto channelCount = static_cast<std::uint32_t>(std::max(channels, 0));
    const std::uint32_t end = bufferOffset + frameCount;
    // Zeros are what gets published when the kernel is stopped or the mode is unknown, so stopping
    // can also take the mean below the threshold and send false.
    float levels[2] = {0.0f, 0.0f};
    if (started && (mode == 0 || mode == 1)) followLevels(frameCount, bufferOffset, mode == 1, levels);
    for (std::uint32_t c = 0; c < channelCount; ++c) {
        const float* in = inputChannel(c);
        float* out = outputChannel(c);
        // A channel skipped here is not published either, so its level keeps the value of the last
        // call that measured it.
        if (!in || !out) continue;
        if (started && mode == 2 && c < 2) {
            float peak = 0.0f;
            for (std::uint32_t f = bufferOffset; f < end; ++f) {
                peak = std::max(peak, std::fabs(limitedSample(in[f])));
            }
            levels[c] = peak;
        }
        // In-place processing needs no copy, and memcpy must not be given overlapping ranges.
        if (out != in) std::memcpy(out + bufferOffset, in + bufferOffset, std::size_t{frameCount} * sizeof(float));
        if (c == 0) leftAmplitude_.store(levels[0], std::memory_order_relaxed);
        if (c == 1) rightAmplitude_.store(levels[1], std::memory_order_relaxed);
    }
    testThreshold();
}

void TWAmplitudeTrackerDSPKernel::followLevels(std::uint32_t frameCount, std::uint32_t bufferOffset, bool largest,
                                               float levels[2]) const noexcept {
    // The follower step of sp_rms_compute (q := c1·x·x + c2·q, y := √q), with both followers
    // stepped in one loop so their recurrences overlap. √ is monotonic, so the root of the last
    // or largest state is the last or largest output.
    sp_rms* followers[2] = {leftRMS_, rightRMS_};
    const float* inputs[2] = {nullptr, nullptr};
    for (std::uint32_t c = 0; c < 2 && c < static_cast<std::uint32_t>(std::max(channels, 0)); ++c) {
        // The same condition as in process: a channel without an output is passed over there, so
        // its follower is not advanced either.
        if (followers[c] && outputChannel(c)) inputs[c] = inputChannel(c);
    }
    // Followers at 0 stay at 0 through a silent run (c1·0·0 + c2·0), and so do their levels.
    bool still = true;
    for (std::uint32_t c = 0; c < 2 && still; ++c) {
        if (inputs[c]) still = followers[c]->q == 0.0f && tw::SilenceRest::silent(inputs[c] + bufferOffset, frameCount);
    }
    // The caller's levels are already 0, so there is nothing to write. This also returns when
    // neither channel has an input and a follower.
    if (still) return;
    const std::uint32_t end = bufferOffset + frameCount;
    if (inputs[0] && inputs[1]) {
        sp_rms& left = *followers[0];
        sp_rms& right = *followers[1];
        // The states are kept in locals during the loop and stored back once. The maxima start at
        // 0 and not at the old state, so the largest level covers this stretch alone.
        float qLeft = left.q, qRight = right.q, maxLeft = 0.0f, maxRight = 0.0f;
        for (std::uint32_t f = bufferOffset; f < end; ++f) {
            const float xLeft = limitedSample(inputs[0][f]);
            const float xRight = limitedSample(inputs[1][f]);
            qLeft = (left.c1 * xLeft) * xLeft + left.c2 * qLeft;
            qRight = (right.c1 * xRight) * xRight + right.c2 * qRight;
            maxLeft = std::max(maxLeft, qLeft);
            maxRight = std::max(maxRight, qRight);
        }
        left.q = qLeft;
        right.q = qRight;
        levels[0] = std::sqrt(largest ? maxLeft : qLeft);
        levels[1] = std::sqrt(largest ? maxRight : qRight);
        return;
    }
    // Reached when only one of the two channels can be followed, as with mono input; the step is
    // the same as above.
    for (std::uint32_t c = 0; c < 2; ++c) {
        if (!inputs[c]) continue;
        sp_rms& follower = *followers[c];
        float q = follower.q, maxQ = 0.0f;
        for (std::uint32_t f = bufferOffset; f < end; ++f) {
            const float x = limitedSample(inputs[c][f]);
            q = (follower.c1 * x) * x + follower.c2 * q;
            maxQ = std::max(maxQ, q);
        }
        follower.q = q;
        levels[c] = std::sqrt(largest ? maxQ : q);
    }
}

void TWAmplitudeTrackerDSPKernel::testThreshold() noexcept {
    // Both tests use the state from before the call, so at most one callback is made per call.
    const bool wasAbove = isAboveThreshold_;
    // With a single channel the right level stays at its initial 0, so the mean is half the left
    // level.
    const double average = (static_cast<double>(leftAmplitude()) + static_cast<double>(rightAmplitude())) * 0.5;
    const double threshold = threshold_.load(std::memory_order_relaxed);
    // The gap between the two limits stops a level near the threshold from calling back again and
    // again. At threshold 1, a mean of 1.06 sends true, 1.0 then changes nothing, and 0.94 sends
    // false.
    if (average > threshold * 1.05 && !wasAbove) {
        isAboveThreshold_ = true;
        callThresholdCallback(true);
    }
    if (wasAbove && average < threshold * 0.95) {
        isAboveThreshold_ = false;
        callThresholdCallback(false);
    }
}

void TWAmplitudeTrackerDSPKernel::callThresholdCallback(bool above) noexcept {
    // Publishes the callback before checking it is still the current one: a setter that has
    // swapped it out either sees it in use or makes this check fail and retry.
    ThresholdCallback* callback = callback_.load();
    // The store and the second load rely on the default sequentially consistent order; with
    // relaxed order a setter could miss the published pointer and delete a callback about to be
    // called.
    for (;;) {
        callbackInUse_.store(callback);
        ThresholdCallback* current = callback_.load();
        if (current == callback) break;
        callback = current;
    }
    if (callback) (*callback)(above);
    // Cleared only after the call returns, which lets a later release delete the callback if it
    // has been replaced.
    callbackInUse_.store(nullptr);
}

void TWAmplitudeTrackerDSPKernel::setThresholdCallback(ThresholdCallback callback) {
    auto* fresh = callback ? new ThresholdCallback(std::move(callback)) : nullptr;
    std::lock_guard lock(retiredMutex_);
    // Room is made before the swap, so push_back cannot fail afterwards and lose the old pointer.
    retired_.reserve(retired_.size() + 1);
    ThresholdCallback* old = callback_.exchange(fresh);
    if (old) retired_.push_back(old);
    releaseRetiredCallbacks();
}

void TWAmplitudeTrackerDSPKernel::releaseRetiredCallbacks() {
    // Read after the callback was swapped out. One still in use stays in the list until a later
    // setter call, deallocate or the destructor.
    ThresholdCallback* inUse = callbackInUse_.load();
    std::erase_if(retired_, [inUse](ThresholdCallback* retired) {
        if (retired == inUse) return false;
        delete retired;
        return true;
    });
}

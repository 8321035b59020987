/*
 * Copies audio through unchanged while one pitch tracker listens to the mean of the channels. init
 * builds the tracker from the stored hop size and peak count, and process feeds it frame by frame
 * and publishes the last finite frequency and amplitude once per block. Without a tracker, or when
 * stopped, the copy still happens and both readings become 0.
 */
#include "Tonewright/Native/Kernels/TWFrequencyTrackerDSPKernel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tonewright/Native/DSP/sp_ptrack.h"

namespace {

// Larger values are refused by the tracker in any case; this keeps them within int.
constexpr std::uint32_t kFrequencyTrackerArgumentLimit = 1u << 20;

} // namespace

TWFrequencyTrackerDSPKernel::~TWFrequencyTrackerDSPKernel() { destroyTracker(); }

// The limit is tested first, so the cast to int is not reached with a value that would not fit.
bool TWFrequencyTrackerDSPKernel::tracksWithHopSize(std::uint32_t hop) noexcept {
    return hop <= kFrequencyTrackerArgumentLimit && sp_ptrack_hop_usable(static_cast<int>(hop)) != 0;
}

// Clearing the pointer makes a second call harmless; init, deallocate and the destructor can all
// come through here.
void TWFrequencyTrackerDSPKernel::destroyTracker() {
    if (ptrack) sp_ptrack_destroy(&ptrack);
    ptrack = nullptr;
}

void TWFrequencyTrackerDSPKernel::init(int channelCount, double rate) {
    destroyTracker();
    if (!usableRate(rate)) { // no tracker: the input passes, 0 is reported
        // The channel count is still stored, because process needs it to copy the input.
        channels = channelCount;
        return;
    }
    TWModuleKernel::init(channelCount, rate);
    const auto hop = static_cast<int>(std::min(getHopSize(), kFrequencyTrackerArgumentLimit));
    const auto peaks = static_cast<int>(std::min(getPeakCount(), kFrequencyTrackerArgumentLimit));
    // The tracker stays in a local until both create and init succeed, so ptrack is either null or
    // ready to use, which is what hasTracker reports.
    sp_ptrack* tracker = nullptr;
    if (!sp_ptrack_create(&tracker) || !tracker) return;
    if (!sp_ptrack_init(sp, tracker, hop, peaks)) {
        sp_ptrack_destroy(&tracker);
        return;
    }
    ptrack = tracker;
}

void TWFrequencyTrackerDSPKernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    if (!inBufferList || !outBufferList) return;
    // A negative channel count is raised to 0 before the cast; -1 would otherwise become
    // 4294967295.
    const std::uint32_t count = std::min({static_cast<std::uint32_t>(std::max(channels, 0)),
                                          inBufferList->numberBuffers, outBufferList->numberBuffers,
                                          platform::AudioBufferList::kMaxBuffers});
    // The channels with memory on both sides; the others are left alone and out of the mean.
    const float* channel[platform::AudioBufferList::kMaxBuffers];
    std::uint32_t tracked = 0;
    for (std::uint32_t c = 0; c < count; ++c) {
        const float* in = inputChannel(c);
        float* out = outputChannel(c);
        if (!in || !out) continue;
        in += bufferOffset;
        out += bufferOffset;
        // Copying comes before the started test, so audio passes in every state. memmove allows
        // the two ranges to overlap.
        if (in != out) std::memmove(out, in, frameCount * sizeof(float));
        channel[tracked++] = out;
    }
    if (!started.load(std::memory_order_relaxed) || !ptrack || !sp) {
        trackedFrequency.store(0, std::memory_order_relaxed);
        trackedAmplitude.store(0, std::memory_order_relaxed);
        return;
    }
    // Keeps the last readings, and keeps the division below from dividing by 0.
    if (tracked == 0 || frameCount == 0) return;
    float frequency = trackedFrequency.load(std::memory_order_relaxed);
    float amplitude = trackedAmplitude.load(std::memory_order_relaxed);
    const float scale = 1.0F / static_cast<float>(tracked);
    for (std::uint32_t f = 0; f < frameCount; ++f) {
        float sum = 0;
        for (std::uint32_t c = 0; c < tracked; ++c) sum += channel[c][f];
        // The mean, not the sum: 0.2 and 0.6 on two channels give 0.8 · 0.5 = 0.4.
        float x = sum * scale;
        x = limitedSample(x);
        float newFrequency = 0;
        float newAmplitude = 0;
        sp_ptrack_compute(sp, ptrack, &x, &newFrequency, &newAmplitude);
        // A reading that is infinite or not a number is skipped, so the previous good value is
        // kept.
        if (std::isfinite(newFrequency)) frequency = newFrequency;
        if (std::isfinite(newAmplitude)) amplitude = newAmplitude;
    }
    trackedFrequency.store(frequency, std::memory_order_relaxed);
    trackedAmplitude.store(amplitude, std::memory_order_relaxed);
}

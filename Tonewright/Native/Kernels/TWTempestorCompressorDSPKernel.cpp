/*
 * Each frame steps the five parameter rampers once, refreshes the compressors' coefficients if a
 * value they depend on has moved, and then sends every channel's sample through its own rage stage
 * and compressor. init builds these stages for the channel count and rate, and process uses them
 * through the Record, which also holds the current parameter values. The setters, setParameter and
 * startRamp touch only the rampers, so a change reaches the sound through the stepping in process.
 * When the kernel is stopped, or the rate gave no stages, the input is copied instead.
 */
#include "Tonewright/Native/Kernels/TWTempestorCompressorDSPKernel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "Tonewright/Native/Kernels/TWRageProcessing.hpp"

namespace {

struct TempestorRange {
    float low;
    float high;
};

// Indexed by parameter address, so the rows must keep the order of the address enum and of the
// array in ramper().
constexpr TempestorRange kTempestorParameterRanges[] = {{1, 20}, {-100, 0}, {0.1F, 500}, {0.1F, 500}, {0.1F, 20}};
// Used by setAttackDuration and setReleaseDuration only: a value of 5 becomes 20 there, while
// setParameter and startRamp keep it at 5.
constexpr TempestorRange kTempestorDurationSetterRange{20, 500};

float tempestorClamped(float value, TempestorRange range) { return std::clamp(value, range.low, range.high); }

} // namespace

// The stages, with the parameter values of the latest frame. Channels 0 and 1 have members of
// their own; channel c from 2 up is found at index c − 2 of both vectors, which therefore must
// grow together.
struct TWTempestorCompressorDSPKernel::Record {
    std::optional<Compressor> compressorLeft;
    std::optional<Compressor> compressorRight;
    std::optional<RageProcessor> rageLeft;
    std::optional<RageProcessor> rageRight;
    /// Channels 2 and up, a compressor and a rage stage each.
    std::vector<std::unique_ptr<Compressor>> furtherCompressors;
    std::vector<RageProcessor> furtherRages;
    // Written by process at every frame and left alone by init, which builds the new compressors
    // from whatever was last in force.
    float ratio = 1;
    float threshold = 0;
    float attackDuration = 0.1F;
    float releaseDuration = 0.1F;
    float rage = 0.1F;
    /// The values the compressors' coefficients were last computed from (NaN: none yet).
    float usedRatio = std::numeric_limits<float>::quiet_NaN();
    float usedThreshold = std::numeric_limits<float>::quiet_NaN();
    float usedAttack = std::numeric_limits<float>::quiet_NaN();
    float usedRelease = std::numeric_limits<float>::quiet_NaN();
};

TWTempestorCompressorDSPKernel::TWTempestorCompressorDSPKernel() : data(std::make_unique<Record>()) {}

TWTempestorCompressorDSPKernel::~TWTempestorCompressorDSPKernel() = default;

// The address is not checked here; each caller must keep it below parameterCount.
ParameterRamper& TWTempestorCompressorDSPKernel::ramper(std::uint64_t address) {
    ParameterRamper* rampers[] = {&ratioRamper, &thresholdRamper, &attackDurationRamper, &releaseDurationRamper,
                                  &rageRamper};
    return *rampers[address];
}

const ParameterRamper& TWTempestorCompressorDSPKernel::ramper(std::uint64_t address) const {
    // Casting const away is harmless here, as the other overload only picks a member and changes
    // nothing.
    return const_cast<TWTempestorCompressorDSPKernel*>(this)->ramper(address);
}

void TWTempestorCompressorDSPKernel::init(int channelCount, double rate) {
    // The module context of the single-input kernels is not used here.
    TWDSPKernel::init(channelCount, rate);
    Record& r = *data;
    // Everything is dropped first, so a rate that is not usable leaves no stages, and process
    // recognises this by the empty compressorLeft.
    r.compressorLeft.reset();
    r.compressorRight.reset();
    r.rageLeft.reset();
    r.rageRight.reset();
    r.furtherCompressors.clear();
    r.furtherRages.clear();
    if (usableRate(rate)) {
        // The stages take a whole rate: 44100.5 becomes 44100.
        const auto wholeRate = static_cast<int>(std::trunc(rate));
        r.compressorLeft.emplace(r.threshold, r.ratio, r.attackDuration, r.releaseDuration, wholeRate);
        r.compressorRight.emplace(r.threshold, r.ratio, r.attackDuration, r.releaseDuration, wholeRate);
        r.rageLeft.emplace(wholeRate);
        r.rageRight.emplace(wholeRate);
        // process limits its channels by the same maximum, so each channel it reaches from 2 up
        // has its stages. The pair for channels 0 and 1 is made even for a mono format.
        const int processed = std::min(channelCount, static_cast<int>(platform::AudioBufferList::kMaxBuffers));
        for (int c = 2; c < processed; ++c) {
            r.furtherCompressors.push_back(std::make_unique<Compressor>(r.threshold, r.ratio, r.attackDuration,
                                                                        r.releaseDuration, wholeRate));
            r.furtherRages.emplace_back(wholeRate);
        }
    }
    // NaN is unequal to every value, so the first frame rendered always recomputes the
    // coefficients from the rampers, whatever values the compressors were built with.
    r.usedRatio = r.usedThreshold = r.usedAttack = r.usedRelease = std::numeric_limits<float>::quiet_NaN();
    for (std::uint64_t a = 0; a < parameterCount; ++a) ramper(a).init();
}

void TWTempestorCompressorDSPKernel::setRatio(float value) {
    // The NaN test is needed because std::clamp lets NaN through; infinities end at a bound. A
    // ratio of 50 is set as 20.
    if (!std::isnan(value)) ratioRamper.setImmediate(tempestorClamped(value, kTempestorParameterRanges[0]));
}

void TWTempestorCompressorDSPKernel::setThreshold(float value) {
    if (!std::isnan(value)) thresholdRamper.setImmediate(tempestorClamped(value, kTempestorParameterRanges[1]));
}

void TWTempestorCompressorDSPKernel::setAttackDuration(float value) {
    if (!std::isnan(value)) attackDurationRamper.setImmediate(tempestorClamped(value, kTempestorDurationSetterRange));
}

void TWTempestorCompressorDSPKernel::setReleaseDuration(float value) {
    if (!std::isnan(value)) releaseDurationRamper.setImmediate(tempestorClamped(value, kTempestorDurationSetterRange));
}

void TWTempestorCompressorDSPKernel::setRage(float value) {
    if (!std::isnan(value)) rageRamper.setImmediate(tempestorClamped(value, kTempestorParameterRanges[4]));
}

void TWTempestorCompressorDSPKernel::setParameter(std::uint64_t address, float value) {
    // The address test must come first, as the address then indexes both the ranges and the
    // rampers.
    if (address >= parameterCount || std::isnan(value)) return;
    ramper(address).setUIValue(tempestorClamped(value, kTempestorParameterRanges[address]));
}

float TWTempestorCompressorDSPKernel::getParameter(std::uint64_t address) const {
    return address < parameterCount ? ramper(address).getUIValue() : 0.0F;
}

void TWTempestorCompressorDSPKernel::startRamp(std::uint64_t address, float value, std::uint32_t duration) {
    if (address >= parameterCount || std::isnan(value)) return;
    ramper(address).startRamp(tempestorClamped(value, kTempestorParameterRanges[address]), duration);
}

// The stages in the Record are not touched and keep their state; only init makes them anew.
void TWTempestorCompressorDSPKernel::reset() {
    initialized_.store(true, std::memory_order_relaxed);
    for (std::uint64_t a = 0; a < parameterCount; ++a) ramper(a).reset();
}

void TWTempestorCompressorDSPKernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    Record& r = *data;
    // compressorLeft answers for all the stages, since init makes or drops them together. This and
    // the rage switch are read once, so a change made during a call takes effect with the next
    // one.
    const bool started = isStarted() && r.compressorLeft.has_value();
    const bool rageOn = rageIsOn_.load(std::memory_order_relaxed);
    const std::uint32_t channelCount =
        std::min(static_cast<std::uint32_t>(std::max(channels, 0)), platform::AudioBufferList::kMaxBuffers);
    // Entries may stay null where a buffer is absent; the loops below skip such channels.
    const float* in[platform::AudioBufferList::kMaxBuffers] = {};
    float* out[platform::AudioBufferList::kMaxBuffers] = {};
    for (std::uint32_t c = 0; c < channelCount; ++c) {
        in[c] = inputChannel(c);
        out[c] = outputChannel(c);
    }
    const std::uint32_t end = bufferOffset + frameCount;
    for (std::uint32_t k = bufferOffset; k < end; ++k) {
        // The rampers step once per frame, outside the channel loop, so all channels share one
        // value and a ramp's length does not depend on their number. They step before the stopped
        // test, so ramps run on while the input is merely copied.
        r.ratio = ratioRamper.getAndStep();
        r.threshold = thresholdRamper.getAndStep();
        r.attackDuration = attackDurationRamper.getAndStep();
        r.releaseDuration = releaseDurationRamper.getAndStep();
        r.rage = rageRamper.getAndStep();
        if (!started) {
            for (std::uint32_t c = 0; c < channelCount; ++c) {
                if (in[c] && out[c]) out[c][k] = in[c][k];
            }
            continue;
        }
        // The same coefficients as recomputing every frame: they depend on these values only.
        if (r.ratio != r.usedRatio || r.threshold != r.usedThreshold || r.attackDuration != r.usedAttack ||
            r.releaseDuration != r.usedRelease) {
            r.compressorLeft->setParameters(r.threshold, r.ratio, r.attackDuration, r.releaseDuration);
            r.compressorRight->setParameters(r.threshold, r.ratio, r.attackDuration, r.releaseDuration);
            for (const auto& further : r.furtherCompressors) {
                further->setParameters(r.threshold, r.ratio, r.attackDuration, r.releaseDuration);
            }
            r.usedRatio = r.ratio;
            r.usedThreshold = r.threshold;
            r.usedAttack = r.attackDuration;
            r.usedRelease = r.releaseDuration;
        }
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            if (!in[c] || !out[c]) continue;
            // The input is read before the output is written, so a channel may be rendered in
            // place.
            const float x = limitedSample(in[c][k]);
            RageProcessor& rage = c == 0 ? *r.rageLeft : (c == 1 ? *r.rageRight : r.furtherRages[c - 2]);
            // Run even with rage off, when only its result is discarded, so whatever the stage
            // keeps from sample to sample still follows the input when rage comes back on.
            const float raged = rage.doRage(x, r.rage, r.rage);
            Compressor& channelCompressor =
                c == 0 ? *r.compressorLeft : (c == 1 ? *r.compressorRight : *r.furtherCompressors[c - 2]);
            out[c][k] = channelCompressor.Process(rageOn ? raged : x, false, 1);
        }
    }
}

/*
 * Applies a left and a right gain to the first two channels, with an optional swap or mono sum.
 * Setters leave values in two rampers and two atomic flags, and process picks them up at the start
 * of a buffer, then takes one gain per side for each frame. Both rampers are given the same curve
 * settings and are stepped together, which keeps the sides in time.
 */
#include "Tonewright/Native/Kernels/TWFaderDSP.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "Tonewright/Native/Base/ParameterRamper.hpp"
#include "Tonewright/Native/Kernels/TWStereoLoop.hpp"

namespace {

// Relaxed order suffices because each flag is read on its own and guards no other data.
constexpr auto faderOrder = std::memory_order_relaxed;
/// The ramp length of a gain set through setParameter.
constexpr std::uint32_t faderDezipperDuration = 1024;

enum class FaderMode { plain, flip, mix };

} // namespace

struct TWFaderDSP::Data {
    // Both gains start at 1, so a new fader leaves the level unchanged.
    ParameterRamper leftGainRamper{1};
    ParameterRamper rightGainRamper{1};
    std::atomic<bool> flipStereo{false};
    std::atomic<bool> mixToMono{false};

    /// Taper, skew and offset go to both rampers; false for other addresses.
    bool setShape(std::uint64_t address, float value) noexcept {
        switch (address) {
        case TWFaderParameterTaper:
            if (std::isnan(value)) return true;
            leftGainRamper.setTaper(value);
            rightGainRamper.setTaper(value);
            return true;
        case TWFaderParameterSkew:
            if (std::isnan(value)) return true;
            leftGainRamper.setSkew(value);
            rightGainRamper.setSkew(value);
            return true;
        case TWFaderParameterOffset: {
            if (std::isnan(value)) return true;
            // Truncation to unsigned is defined only inside its range; beyond it the offset is
            // clamped.
            constexpr float beyond = 4294967296.0F;
            // The NaN test above has to come first, since NaN fails both comparisons and would
            // reach the cast. Examples: -5 gives 0, 1000.7 gives 1000, and 4294967296 gives
            // 4294967295.
            const std::uint32_t offset = value <= 0         ? 0U
                                         : value >= beyond ? 4294967295U
                                                           : static_cast<std::uint32_t>(value);
            leftGainRamper.setOffset(offset);
            rightGainRamper.setOffset(offset);
            return true;
        }
        default: return false;
        }
    }
};

TWFaderDSP::TWFaderDSP() : data(std::make_unique<Data>()) {}

TWFaderDSP::~TWFaderDSP() = default;

void TWFaderDSP::setParameter(std::uint64_t address, float value, bool /*immediate*/) {
    switch (address) {
    case TWFaderParameterLeftGain:
    case TWFaderParameterRightGain: {
        // std::clamp would let a NaN through, because its comparisons with the limits are both
        // false.
        if (std::isnan(value)) return;
        ParameterRamper& ramper =
            address == TWFaderParameterLeftGain ? data->leftGainRamper : data->rightGainRamper;
        // Taken up by the next buffer's dezipperCheck on the render thread.
        ramper.setUIValue(std::clamp(value, -gainLimit, gainLimit));
        break;
    }
    // Anything above 0 switches on, so 0.2 counts as on, while 0, negative values and NaN count as
    // off.
    case TWFaderParameterFlipStereo: data->flipStereo.store(value > 0, faderOrder); break;
    case TWFaderParameterMixToMono: data->mixToMono.store(value > 0, faderOrder); break;
    default: data->setShape(address, value); break;
    }
}

float TWFaderDSP::getParameter(std::uint64_t address) {
    switch (address) {
    case TWFaderParameterLeftGain: return data->leftGainRamper.getUIValue();
    case TWFaderParameterRightGain: return data->rightGainRamper.getUIValue();
    // Taper, skew and offset always go to both rampers, so the left one answers for the pair.
    case TWFaderParameterTaper: return data->leftGainRamper.getTaper();
    case TWFaderParameterSkew: return data->leftGainRamper.getSkew();
    // A float holds whole numbers exactly only up to 16777216, so larger offsets may read back
    // rounded.
    case TWFaderParameterOffset: return static_cast<float>(data->leftGainRamper.getOffset());
    case TWFaderParameterFlipStereo: return data->flipStereo.load(faderOrder) ? 1 : 0;
    case TWFaderParameterMixToMono: return data->mixToMono.load(faderOrder) ? 1 : 0;
    default: return 0;
    }
}

void TWFaderDSP::startRamp(std::uint64_t address, float value, std::uint32_t duration) {
    switch (address) {
    case TWFaderParameterLeftGain:
    case TWFaderParameterRightGain: {
        if (std::isnan(value)) return;
        ParameterRamper& ramper =
            address == TWFaderParameterLeftGain ? data->leftGainRamper : data->rightGainRamper;
        // Starts the ramp at once with the caller's duration, whereas setParameter leaves the gain
        // for process to ramp over 1024 samples.
        ramper.startRamp(std::clamp(value, -gainLimit, gainLimit), duration);
        break;
    }
    default: data->setShape(address, value); break;
    }
}

void TWFaderDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    // Leaves before the checks below, so a newly set gain waits for a call that has frames and an
    // output list.
    if (outBufferList == nullptr || frameCount == 0) return;
    ParameterRamper& left = data->leftGainRamper;
    ParameterRamper& right = data->rightGainRamper;
    // Gains set since the last buffer start their ramps here, also while stopped.
    left.dezipperCheck(faderDezipperDuration);
    right.dezipperCheck(faderDezipperDuration);
    const std::uint32_t outputs = outBufferList->numberBuffers;
    const std::uint32_t inputs = inBufferList != nullptr ? inBufferList->numberBuffers : 0;
    // The rampers are not stepped on this path, so a ramp does not advance while the fader is
    // stopped.
    if (!started.load(faderOrder)) {
        tw::passThrough(*this, bufferOffset, frameCount);
        return;
    }
    if (outputs == 0) return;
    float* outLeft = outBufferList->channel(0) + bufferOffset;
    float* outRight = outputs > 1 ? outBufferList->channel(1) + bufferOffset : nullptr;
    if (inputs == 0) {
        // Silence times a finite gain; the rampers keep time all the same.
        for (std::uint32_t n = 0; n < frameCount; ++n) {
            left.getAndStep();
            right.getAndStep();
        }
        std::fill_n(outLeft, frameCount, 0.0F);
        if (outRight != nullptr) std::fill_n(outRight, frameCount, 0.0F);
        return;
    }
    // A single input buffer feeds both sides.
    const float* inLeft = inBufferList->channel(0) + bufferOffset;
    const float* inRight = inputs > 1 ? inBufferList->channel(1) + bufferOffset : inLeft;
    // More than two channels take the plain gains on the first two.
    FaderMode mode = FaderMode::plain;
    // The mono sum is tested first and therefore wins when both flags are set.
    if (outputs <= 2) {
        if (data->mixToMono.load(faderOrder)) mode = FaderMode::mix;
        else if (data->flipStereo.load(faderOrder)) mode = FaderMode::flip;
    }
    for (std::uint32_t n = 0; n < frameCount; ++n) {
        const float gainLeft = left.getAndStep();
        const float gainRight = right.getAndStep();
        // Both inputs are read before any output is written, as the buffers may share memory and a
        // swap needs both originals.
        const float l = inLeft[n];
        const float r = inRight[n];
        float l2 = l * gainLeft;
        float r2 = r * gainRight;
        if (mode == FaderMode::mix) {
            // Gains apply before the sum is halved: l 0.8, r 0.2 with gains 1 and 0.5 give 0.5 *
            // (0.8 + 0.1) = 0.45 on both sides.
            l2 = r2 = 0.5F * (l * gainLeft + r * gainRight);
        } else if (mode == FaderMode::flip) {
            // A gain belongs to its output side, not to the source. With the same numbers the left
            // output is 0.2 * 1 = 0.2 and the right 0.8 * 0.5 = 0.4.
            l2 = r * gainLeft;
            r2 = l * gainRight;
        }
        outLeft[n] = l2;
        if (outRight != nullptr) outRight[n] = r2;
    }
}

TWDSPBase* createFaderDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWFaderDSP>(channelCount, sampleRate);
}

/*
 * Runs the first two channels through distortion and a three-band tone stack, and copies further
 * channels. Parameter changes go to one ramper per address; process steps all six once per frame,
 * recomputes a band's coefficients only when its gain has changed, then applies pre-gain,
 * distortion, the equalisers and post-gain. The processors, filters and current values live in
 * Record. init must have run with a usable rate before anything is processed; until then the input
 * is copied.
 */
#include "Tonewright/Native/Kernels/TWKolvexGuitarProcessorDSPKernel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "Tonewright/Native/Kernels/TWRageProcessing.hpp"

namespace {

struct KolvexRange {
    float low;
    float high;
};

// Indexed by address, in the order of the array in ramper: pre-gain, post-gain, low, mid, high,
// distortion. The lower limit of 1 for distortion also keeps the division in process away from 0.
constexpr KolvexRange kKolvexParameterRanges[] = {{0, 10}, {0, 1}, {-1, 1}, {-1, 1}, {-1, 1}, {1, 20}};
// Applies to the band gains in startRamp; setParameter and the setters use the table above. A
// value of 5 for a band is thus held to 1 by setParameter but stays 5 as a ramp target.
constexpr KolvexRange kKolvexBandRampRange{-10, 10};

bool kolvexIsBand(std::uint64_t address) {
    return address >= TWKolvexGuitarProcessorDSPKernel::lowGainAddress &&
           address <= TWKolvexGuitarProcessorDSPKernel::highGainAddress;
}

/// One band of the tone stack: its left and right equalisers and how they are computed.
struct KolvexBand {
    Equalisator left;
    Equalisator right;
    // Not a number compares unequal to everything, so the first processed frame always computes
    // the coefficients.
    float usedGain = std::numeric_limits<float>::quiet_NaN();

    void compute(int type, double frequency, double rate, double q, double gainDb, bool qIsBandwidth) {
        left.calc_filter_coeffs(type, frequency, rate, q, gainDb, qIsBandwidth);
        // Copies the five coefficients rather than the whole object, so the right side keeps the
        // rest of its own state.
        right.b0 = left.b0, right.b1 = left.b1, right.b2 = left.b2, right.a1 = left.a1, right.a2 = left.a2;
    }
};

} // namespace

struct TWKolvexGuitarProcessorDSPKernel::Record {
    std::optional<RageProcessor> rageLeft;
    std::optional<RageProcessor> rageRight;
    KolvexBand lowShelf;
    KolvexBand midPeak;
    KolvexBand highShelf;
    double rate = 0;
    float preGain = 5;
    float postGain = 0.7F;
    float lowGain = 0;
    float midGain = 0;
    float highGain = 0;
    float distortion = 1;
};

TWKolvexGuitarProcessorDSPKernel::TWKolvexGuitarProcessorDSPKernel() : data(std::make_unique<Record>()) {}

// Defaulted here, where Record is complete, because unique_ptr needs the full type to delete it.
TWKolvexGuitarProcessorDSPKernel::~TWKolvexGuitarProcessorDSPKernel() = default;

// The address is not checked, so callers must keep it below parameterCount.
ParameterRamper& TWKolvexGuitarProcessorDSPKernel::ramper(std::uint64_t address) {
    ParameterRamper* rampers[] = {&preGainRamper, &postGainRamper,  &lowGainRamper,
                                  &midGainRamper, &highGainRamper, &distortionRamper};
    return *rampers[address];
}

const ParameterRamper& TWKolvexGuitarProcessorDSPKernel::ramper(std::uint64_t address) const {
    return const_cast<TWKolvexGuitarProcessorDSPKernel*>(this)->ramper(address);
}

void TWKolvexGuitarProcessorDSPKernel::init(int channelCount, double rate) {
    // The module context of the single-input kernels is not used here.
    TWDSPKernel::init(channelCount, rate);
    Record& r = *data;
    r.rageLeft.reset();
    r.rageRight.reset();
    // A fresh band also has its usedGain back at not a number, which forces new coefficients for
    // the new rate even if the gain is the same.
    r.lowShelf = {};
    r.midPeak = {};
    r.highShelf = {};
    r.rate = rate;
    if (usableRate(rate)) {
        // The distortion stage takes a whole rate, so 44100.5 becomes 44100; the equalisers use
        // the rate as given.
        const auto wholeRate = static_cast<int>(std::trunc(rate));
        r.rageLeft.emplace(wholeRate);
        r.rageRight.emplace(wholeRate);
    }
    r.lowGain = 0;
    r.midGain = 0;
    for (std::uint64_t a = 0; a < parameterCount; ++a) ramper(a).init();
}

void TWKolvexGuitarProcessorDSPKernel::setImmediate(std::uint64_t address, float value) {
    // The test has to come before the clamp: std::clamp would let not a number through, and a band
    // gain of that kind would never equal usedGain.
    if (!std::isnan(value)) {
        ramper(address).setImmediate(
            std::clamp(value, kKolvexParameterRanges[address].low, kKolvexParameterRanges[address].high));
    }
}

void TWKolvexGuitarProcessorDSPKernel::setPreGain(float value) { setImmediate(preGainAddress, value); }
void TWKolvexGuitarProcessorDSPKernel::setPostGain(float value) { setImmediate(postGainAddress, value); }
void TWKolvexGuitarProcessorDSPKernel::setLowGain(float value) { setImmediate(lowGainAddress, value); }
void TWKolvexGuitarProcessorDSPKernel::setMidGain(float value) { setImmediate(midGainAddress, value); }
void TWKolvexGuitarProcessorDSPKernel::setHighGain(float value) { setImmediate(highGainAddress, value); }
void TWKolvexGuitarProcessorDSPKernel::setDistortion(float value) { setImmediate(distortionAddress, value); }

void TWKolvexGuitarProcessorDSPKernel::setParameter(std::uint64_t address, float value) {
    // Unknown addresses are ignored here, whereas setImmediate gets its address from the named
    // setters and does not check it.
    if (address >= parameterCount || std::isnan(value)) return;
    ramper(address).setUIValue(
        std::clamp(value, kKolvexParameterRanges[address].low, kKolvexParameterRanges[address].high));
}

float TWKolvexGuitarProcessorDSPKernel::getParameter(std::uint64_t address) const {
    return address < parameterCount ? ramper(address).getUIValue() : 0.0F;
}

void TWKolvexGuitarProcessorDSPKernel::startRamp(std::uint64_t address, float value, std::uint32_t duration) {
    if (address >= parameterCount || std::isnan(value)) return;
    const KolvexRange range = kolvexIsBand(address) ? kKolvexBandRampRange : kKolvexParameterRanges[address];
    ramper(address).startRamp(std::clamp(value, range.low, range.high), duration);
}

// Touches the rampers only; the filters and distortion processors are replaced by init.
void TWKolvexGuitarProcessorDSPKernel::reset() {
    initialized_.store(true, std::memory_order_relaxed);
    for (std::uint64_t a = 0; a < parameterCount; ++a) ramper(a).reset();
}

void TWKolvexGuitarProcessorDSPKernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    Record& r = *data;
    // Read once, so a block is either processed or copied as a whole. Testing the left processor
    // is enough, because init creates both or neither.
    const bool started = isStarted() && r.rageLeft.has_value();
    const std::uint32_t channelCount =
        std::min(static_cast<std::uint32_t>(std::max(channels, 0)), platform::AudioBufferList::kMaxBuffers);
    const std::uint32_t end = bufferOffset + frameCount;
    // Channels beyond the first two are copied through.
    for (std::uint32_t c = 2; c < channelCount; ++c) {
        const float* in = inputChannel(c);
        float* out = outputChannel(c);
        if (in && out && in != out) {
            std::memmove(out + bufferOffset, in + bufferOffset, std::size_t{frameCount} * sizeof(float));
        }
    }
    const float* in[2] = {nullptr, nullptr};
    float* out[2] = {nullptr, nullptr};
    for (std::uint32_t c = 0; c < 2 && c < channelCount; ++c) {
        in[c] = inputChannel(c);
        out[c] = outputChannel(c);
        // Clearing both pointers lets the loop below test in[c] alone.
        if (!in[c] || !out[c]) in[c] = out[c] = nullptr;
    }
    RageProcessor* rage[2] = {r.rageLeft ? &*r.rageLeft : nullptr, r.rageRight ? &*r.rageRight : nullptr};
    Equalisator* low[2] = {&r.lowShelf.left, &r.lowShelf.right};
    Equalisator* mid[2] = {&r.midPeak.left, &r.midPeak.right};
    Equalisator* high[2] = {&r.highShelf.left, &r.highShelf.right};
    for (std::uint32_t k = bufferOffset; k < end; ++k) {
        // The rampers step even while stopped, so a ramp keeps its timing and does not wait for
        // the next start.
        r.preGain = preGainRamper.getAndStep();
        r.postGain = postGainRamper.getAndStep();
        r.lowGain = lowGainRamper.getAndStep();
        r.midGain = midGainRamper.getAndStep();
        r.highGain = highGainRamper.getAndStep();
        r.distortion = distortionRamper.getAndStep();
        if (!started) {
            for (std::uint32_t c = 0; c < 2; ++c) {
                if (in[c]) out[c][k] = in[c][k];
            }
            continue;
        }
        // The same coefficients as recomputing every frame: each band depends on its gain only.
        if (r.lowGain != r.lowShelf.usedGain) {
            // The band gains are scaled to decibels differently: a value of 1 gives 2 dB here, 2.5
            // dB in the mid band and 15 dB in the high band.
            r.lowShelf.compute(7, 120, r.rate, 0.75, 2.0 * r.lowGain, false);
            r.lowShelf.usedGain = r.lowGain;
        }
        if (r.midGain != r.midPeak.usedGain) {
            // The mid band is the one that passes true for qIsBandwidth, so its 1.7 is given as a
            // bandwidth and not as a q.
            r.midPeak.compute(6, 2450, r.rate, 1.7, 2.5 * r.midGain, true);
            r.midPeak.usedGain = r.midGain;
        }
        if (r.highGain != r.highShelf.usedGain) {
            r.highShelf.compute(8, 6100, r.rate, 1.6, 15.0 * r.highGain, false);
            r.highShelf.usedGain = r.highGain;
        }
        const float amount = 2 * r.distortion;
        // Lowers the level as distortion rises: a distortion of 1 gives amount 2 and a factor of
        // 1.25, a distortion of 4 gives amount 8 and 0.3125.
        const double compensation = 1.0 / (static_cast<double>(r.distortion) * 0.8);
        for (std::uint32_t c = 0; c < 2; ++c) {
            if (!in[c]) continue;
            // The sample is limited before the pre-gain, so x can still be up to ten times the
            // limited value.
            const float x = limitedSample(in[c][k]) * r.preGain;
            const float raged = rage[c]->doRage(x, amount, amount);
            // Evaluated from the inside out: high shelf, then mid peak, then low shelf. Each
            // channel has its own filters, so left and right do not mix.
            const float y = low[c]->filter(mid[c]->filter(high[c]->filter(raged)));
            out[c][k] = static_cast<float>(static_cast<double>(r.postGain) * compensation * static_cast<double>(y));
        }
    }
}

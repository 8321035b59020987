/*
 * Runs a stereo reverb module under two ramped parameters and stops computing it once its tail has
 * died away. init creates the module and sets how many quiet frames count as rest. process then
 * counts the frames in which silent input gave quiet output, and a run that breaks the streak sets
 * the count back to zero. At rest, a silent block is answered with zeros at once; otherwise
 * renderStereo hands the block over in runs, and each run can still take the same shortcut.
 */
#include "Tonewright/Native/Kernels/TWCostelloReverbDSP.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWGeneratorLoop.hpp"
#include "Tonewright/Native/Base/TWRampedParameters.hpp"
#include "Tonewright/Native/DSP/sp_revsc.h"
#include "Tonewright/Native/Kernels/TWSilenceRest.hpp"
#include "Tonewright/Native/Kernels/TWStereoLoop.hpp"

namespace tw_costello_reverb_dsp {

constexpr std::size_t parameterCount = 2;

// Default, lower and upper bound, in address order: feedback 0.6 within 0 to 1, then cutoff 4000
// within 12 to 20000. The parameter enum indexes this array, so both must keep the same order.
constexpr std::array<TWParameterSpec, parameterCount> specs{{{0.6F, 0, 1}, {4000, 12, 20000}}};

} // namespace tw_costello_reverb_dsp

struct TWCostelloReverbDSP::Data {
    sp_revsc* reverb = nullptr;
    /// Frames of silent input that have come out quiet, in a row.
    std::uint64_t quietFrames = 0;
    /// Quiet frames after which the tail counts as gone: a second, ten times the longest line.
    std::uint64_t restFrames = 0;
    // Counts a whole block skipped at once as one, and a single skipped run also as one. Relaxed
    // order is enough because no other data is published through it.
    std::atomic<std::uint64_t> idleRuns{0};
    TWRampedParameters<tw_costello_reverb_dsp::parameterCount> parameters{tw_costello_reverb_dsp::specs};

    void destroyModule() {
        if (reverb != nullptr) sp_revsc_destroy(&reverb);
    }
    // Needs a module: reverb is dereferenced unchecked, so callers test it first.
    void feed(float feedback, float cutoff) const {
        reverb->feedback = feedback;
        reverb->cutoff_freq = cutoff;
    }
};

TWCostelloReverbDSP::TWCostelloReverbDSP() : data(std::make_unique<Data>()) {}

// Data has no destructor of its own, so the module must be released here.
TWCostelloReverbDSP::~TWCostelloReverbDSP() { data->destroyModule(); }

void TWCostelloReverbDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    tw::setGeneratorParameter(data->parameters, address, value, immediate, sampleRate);
}

float TWCostelloReverbDSP::getParameter(std::uint64_t address) { return data->parameters.get(address, sampleRate); }

void TWCostelloReverbDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    // Frees the module of an earlier init before create overwrites the pointer.
    data->destroyModule();
    sp_revsc_create(&data->reverb);
    // A rate the module refuses leaves no module: the kernel then copies its input.
    if (sp_revsc_init(sp, data->reverb) == 0) {
        data->destroyModule();
        return;
    }
    data->quietFrames = 0;
    // One second in frames, so 44100 at a rate of 44100. A rate below 1 or NaN gives 1, and the
    // cap keeps the conversion to an integer in range.
    data->restFrames = static_cast<std::uint64_t>(rate >= 1 ? std::min(rate, 1e9) : 1.0);
    data->feed(data->parameters.defaultValue(TWCostelloReverbParameterFeedback),
               data->parameters.defaultValue(TWCostelloReverbParameterCutoffFrequency));
}

std::uint64_t TWCostelloReverbDSP::idleRuns() const { return data->idleRuns.load(std::memory_order_relaxed); }

void TWCostelloReverbDSP::deinit() { data->destroyModule(); }

void TWCostelloReverbDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    Data& d = *data;
    // At rest with a silent block: the whole block as the runs below would give it, at once, and
    // flagged as silence.
    if (d.reverb != nullptr && d.quietFrames >= d.restFrames && running() && outBufferList != nullptr &&
        outBufferList->numberBuffers > 0) {
        // Only the first two inputs are examined. With no input list the loop below does not run
        // and the block counts as silent.
        const std::uint32_t inputs = inBufferList != nullptr ? std::min(inBufferList->numberBuffers, 2U) : 0;
        bool silentInput = true;
        for (std::uint32_t c = 0; c < inputs && silentInput; ++c)
            silentInput = tw::SilenceRest::silent(inBufferList->channel(c) + bufferOffset, frameCount);
        if (silentInput) {
            // The ramps still move on, so the parameters stand where they should when sound
            // returns.
            d.parameters.stepThrough(frameCount, now);
            for (std::uint32_t c = 0; c < std::min(outBufferList->numberBuffers, 2U); ++c)
                std::fill_n(outBufferList->channel(c) + bufferOffset, frameCount, 0.0F);
            d.idleRuns.fetch_add(1, std::memory_order_relaxed);
            // Only two channels were zeroed above, so a block with more outputs is not reported as
            // rested.
            if (outBufferList->numberBuffers <= 2) restedFrames += frameCount;
            return;
        }
    }
    tw::renderStereo(*this, d.parameters, frameCount, bufferOffset,
                     [&](const float* inLeft, const float* inRight, float* outLeft, float* outRight, std::uint32_t n) {
                         // False means that neither output was written, and the input is then
                         // copied; true means that both were filled.
                         if (d.reverb == nullptr) return false;
                         // Tested before the module writes, so the answer holds even where an
                         // output is the input's own memory.
                         const bool silentInput = tw::SilenceRest::silent(inLeft, n) &&
                                                  tw::SilenceRest::silent(inRight, n);
                         // The tail has stayed below −140 dBFS for a second: silence in gives
                         // silence out, without the lines (what they hold resumes with the input).
                         if (silentInput && d.quietFrames >= d.restFrames) {
                             std::fill_n(outLeft, n, 0.0F);
                             std::fill_n(outRight, n, 0.0F);
                             // quietFrames is left as it is, so the rest lasts until a run with
                             // sound in it reaches the module.
                             d.idleRuns.fetch_add(1, std::memory_order_relaxed);
                             return true;
                         }
                         d.feed(d.parameters.value(TWCostelloReverbParameterFeedback),
                                d.parameters.value(TWCostelloReverbParameterCutoffFrequency));
                         sp_revsc_compute_block(sp, d.reverb, inLeft, inRight, outLeft, outRight,
                                                static_cast<int>(n));
                         const bool quietOutput = tw::SilenceRest::quiet(outLeft, n) &&
                                                  tw::SilenceRest::quiet(outRight, n);
                         // Both conditions are needed: quiet output under sounding input says
                         // nothing about the tail, and silent input may still have a loud one.
                         // With restFrames at 44100 and runs of 64 frames, 689 quiet runs give
                         // 44096, the 690th gives 44160, and the next silent run is skipped.
                         d.quietFrames = silentInput && quietOutput ? d.quietFrames + n : 0;
                         return true;
                     });
}

TWDSPBase* createCostelloReverbDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWCostelloReverbDSP>(channelCount, sampleRate);
}

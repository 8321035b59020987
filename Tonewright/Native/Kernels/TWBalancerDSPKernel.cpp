/*
 * Runs each channel through its own sp_bal module, which gets the input signal and a comparator
 * signal. init makes one module per channel, and process uses them only while the kernel is
 * started and there are enough of them; otherwise the input is copied to the output unchanged.
 * Input is handled in chunks held on the stack, so rendering allocates nothing here.
 */
#include "Tonewright/Native/Kernels/TWBalancerDSPKernel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tonewright/Native/DSP/sp_bal.h"

TWBalancerDSPKernel::~TWBalancerDSPKernel() { destroyModules(); }

void TWBalancerDSPKernel::destroyModules() {
    for (sp_bal*& bal : bals) {
        if (bal) sp_bal_destroy(&bal);
    }
    bals.clear();
}

void TWBalancerDSPKernel::init(int channelCount, double rate) {
    // Done before the rate is checked, so an unusable rate cannot leave modules made for the
    // earlier one.
    destroyModules();
    if (!usableRate(rate)) { // no modules: the signal passes
        channels = channelCount;
        return;
    }
    TWModuleKernel::init(channelCount, rate);
    // A negative count becomes 0 before the unsigned conversion, which would otherwise turn it
    // into a huge number.
    const auto count = static_cast<std::size_t>(std::clamp<std::uint32_t>(
        static_cast<std::uint32_t>(std::max(channelCount, 0)), 0, platform::AudioBufferList::kMaxBuffers));
    bals.reserve(count);
    for (std::size_t c = 0; c < count; ++c) {
        sp_bal* bal = nullptr;
        if (!sp_bal_create(&bal) || !bal) {
            // All or nothing: with an empty list, process finds fewer modules than channels and
            // passes the signal.
            destroyModules();
            return;
        }
        sp_bal_init(sp, bal);
        bals.push_back(bal);
    }
}

void TWBalancerDSPKernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    if (!inBufferList || !outBufferList) return;
    const std::uint32_t count = std::min({static_cast<std::uint32_t>(std::max(channels, 0)),
                                          inBufferList->numberBuffers, outBufferList->numberBuffers,
                                          platform::AudioBufferList::kMaxBuffers});
    const bool balancing = started.load(std::memory_order_relaxed) && sp && bals.size() >= count;
    // With fewer comparator channels than signal channels the last one serves the rest: with 1
    // comparator and 2 channels, both read comparator channel 0.
    const std::uint32_t comparators =
        compBufferList ? std::min(compBufferList->numberBuffers, platform::AudioBufferList::kMaxBuffers) : 0;
    for (std::uint32_t c = 0; c < count; ++c) {
        const float* in = inputChannel(c);
        float* out = outputChannel(c);
        if (!in || !out) continue;
        in += bufferOffset;
        out += bufferOffset;
        if (!balancing) {
            // memmove also copes with input and output ranges that partly overlap.
            if (in != out) std::memmove(out, in, frameCount * sizeof(float));
            continue;
        }
        // A comparator channel without memory is silence.
        const float* comp = comparators ? compBufferList->channel(std::min(c, comparators - 1)) : nullptr;
        if (comp) comp += bufferOffset;
        // The limited inputs a chunk at a time, then the module's block path over them.
        constexpr std::uint32_t kChunk = 256;
        float signal[kChunk];
        float comparator[kChunk];
        // 600 frames run as chunks of 256, 256 and 88.
        for (std::uint32_t at = 0; at < frameCount; at += kChunk) {
            const std::uint32_t n = std::min(kChunk, frameCount - at);
            for (std::uint32_t i = 0; i < n; ++i) {
                // Each chunk of input is copied before its output is written, so the channel can
                // be processed in place.
                signal[i] = limitedSample(in[at + i]);
                comparator[i] = comp ? limitedSample(comp[at + i]) : 0.0F;
            }
            float* chunkOut = out + at;
            sp_bal_compute_block(sp, bals[c], signal, comparator, chunkOut, static_cast<int>(n));
            for (std::uint32_t i = 0; i < n; ++i) {
                // Only the output sample is replaced; the module's state is left as it is.
                if (!std::isfinite(chunkOut[i])) chunkOut[i] = 0;
            }
        }
    }
}

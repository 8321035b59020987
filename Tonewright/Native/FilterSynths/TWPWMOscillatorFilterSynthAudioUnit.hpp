#pragma once
// The pulse-width filter synth's audio unit: the filter-synth unit over the pulse-width kernel,
// with "pulseWidth" (address 18, 0 … 1, default 0.5) as its own parameter.

#include <atomic>

#include "Tonewright/Native/FilterSynths/TWFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWPWMOscillatorFilterSynthDSPKernel.hpp"

class TWPWMOscillatorFilterSynthAudioUnit : public TWFilterSynthAudioUnit {
public:
    using TWFilterSynthAudioUnit::TWFilterSynthAudioUnit;

    /// Clamps to 0 … 1 and sets the kernel's pulse width at once.
    void setPulseWidth(float value);
    float pulseWidth() const { return pulseWidth_.load(std::memory_order_relaxed); }

    TWPWMOscillatorFilterSynthDSPKernel& kernel() const { return kernel_; }

protected:
    void createParameters() override;
    TWBufferedBus& outputBusBuffer() const override { return outputBusBuffer_; }

private:
    mutable TWPWMOscillatorFilterSynthDSPKernel kernel_;
    mutable BufferedOutputBus outputBusBuffer_;
    std::atomic<float> pulseWidth_{0};
};

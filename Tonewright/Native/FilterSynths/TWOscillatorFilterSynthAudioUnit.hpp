#pragma once
// The table-oscillator filter synth's audio unit: the filter-synth unit over the table-oscillator
// kernel, with no own parameter (25 in the tree) and one wave table.

#include <cstdint>

#include "Tonewright/Native/FilterSynths/TWFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWOscillatorFilterSynthDSPKernel.hpp"

class TWOscillatorFilterSynthAudioUnit : public TWFilterSynthAudioUnit {
public:
    using TWFilterSynthAudioUnit::TWFilterSynthAudioUnit;

    /// A zero-filled table of `size` points; see the kernel.
    void setupWaveform(std::int32_t size) { kernel_.setupWaveform(size); }
    /// Point `index` of the table; see the kernel.
    void setWaveformValue(float value, std::uint32_t index) { kernel_.setWaveformValue(value, index); }

    /// The kernel's reset: set up at once, every note off without a release tail before the
    /// next render segment (the note table belongs to the render thread).
    void reset() override { kernel_.requestReset(); }

    TWOscillatorFilterSynthDSPKernel& kernel() const { return kernel_; }

protected:
    void createParameters() override;
    TWBufferedBus& outputBusBuffer() const override { return outputBusBuffer_; }

private:
    mutable TWOscillatorFilterSynthDSPKernel kernel_;
    mutable BufferedOutputBus outputBusBuffer_;
};

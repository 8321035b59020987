#pragma once
// The morphing filter synth's audio unit: the filter-synth unit over the morphing kernel, with
// "index" (address 18, tree range 0 … 1, kernel 0 … 3, default 0) as its own parameter and the
// four wave-table slots. It is set up (isSetUp) from construction.

#include <atomic>
#include <cstdint>

#include "Tonewright/Native/FilterSynths/TWFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWMorphingOscillatorFilterSynthDSPKernel.hpp"

class TWMorphingOscillatorFilterSynthAudioUnit : public TWFilterSynthAudioUnit {
public:
    using TWFilterSynthAudioUnit::TWFilterSynthAudioUnit;

    /// Clamps to 0 … 3 and sets the kernel's table position at once.
    void setIndex(float value);
    float index() const { return index_.load(std::memory_order_relaxed); }

    /// A zero-filled table of `size` points in slot `table` (0 … 3); see the kernel.
    void setupWaveform(std::uint32_t table, std::int32_t size) { kernel_.setupWaveform(table, size); }
    /// Point `index` of the table in slot `table`; see the kernel.
    void setWaveform(std::uint32_t table, float value, std::uint32_t index) { kernel_.setWaveform(table, value, index); }

    /// The kernel's reset: set up at once, every note off without a release tail before the
    /// next render segment (the note table belongs to the render thread).
    void reset() override { kernel_.requestReset(); }

    TWMorphingOscillatorFilterSynthDSPKernel& kernel() const { return kernel_; }

protected:
    void createParameters() override;
    TWBufferedBus& outputBusBuffer() const override { return outputBusBuffer_; }

private:
    mutable TWMorphingOscillatorFilterSynthDSPKernel kernel_;
    mutable BufferedOutputBus outputBusBuffer_;
    std::atomic<float> index_{0};
};

#pragma once
// The phase-distortion filter synth's audio unit: the filter-synth unit over the
// phase-distortion kernel, with "phaseDistortion" (address 18, tree range 0 … 1, kernel −1 … 1,
// default 0) as its own parameter and one wave table.

#include <atomic>
#include <cstdint>

#include "Tonewright/Native/FilterSynths/TWFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWPhaseDistortionOscillatorFilterSynthDSPKernel.hpp"

class TWPhaseDistortionOscillatorFilterSynthAudioUnit : public TWFilterSynthAudioUnit {
public:
    using TWFilterSynthAudioUnit::TWFilterSynthAudioUnit;

    /// Clamps to −1 … 1 and sets the kernel's phase distortion at once.
    void setPhaseDistortion(float value);
    float phaseDistortion() const { return phaseDistortion_.load(std::memory_order_relaxed); }

    /// A zero-filled table of `size` points; see the kernel.
    void setupWaveform(std::int32_t size) { kernel_.setupWaveform(size); }
    /// Point `index` of the table; see the kernel.
    void setWaveformValue(float value, std::uint32_t index) { kernel_.setWaveformValue(value, index); }

    TWPhaseDistortionOscillatorFilterSynthDSPKernel& kernel() const { return kernel_; }

protected:
    void createParameters() override;
    TWBufferedBus& outputBusBuffer() const override { return outputBusBuffer_; }

private:
    mutable TWPhaseDistortionOscillatorFilterSynthDSPKernel kernel_;
    mutable BufferedOutputBus outputBusBuffer_;
    std::atomic<float> phaseDistortion_{0};
};

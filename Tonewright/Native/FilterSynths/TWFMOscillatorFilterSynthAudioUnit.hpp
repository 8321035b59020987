#pragma once
// The FM filter synth's audio unit: the filter-synth unit over the FM kernel, with
// "carrierMultiplier" (address 18), "modulatingMultiplier" (26) and "modulationIndex" (27), each
// 0 … 1000 with default 1, as its own parameters (28 in the tree, no address shared) and one wave
// table.

#include <atomic>
#include <cstdint>

#include "Tonewright/Native/FilterSynths/TWFilterSynthAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWFMOscillatorFilterSynthDSPKernel.hpp"

class TWFMOscillatorFilterSynthAudioUnit : public TWFilterSynthAudioUnit {
public:
    using TWFilterSynthAudioUnit::TWFilterSynthAudioUnit;

    /// Each clamps to 0 … 1000 and sets the kernel's value at once.
    void setCarrierMultiplier(float value);
    void setModulatingMultiplier(float value);
    void setModulationIndex(float value);
    float carrierMultiplier() const { return carrierMultiplier_.load(std::memory_order_relaxed); }
    float modulatingMultiplier() const { return modulatingMultiplier_.load(std::memory_order_relaxed); }
    float modulationIndex() const { return modulationIndex_.load(std::memory_order_relaxed); }

    /// A zero-filled table of `size` points; see the kernel.
    void setupWaveform(std::int32_t size) { kernel_.setupWaveform(size); }
    /// Point `index` of the table; see the kernel.
    void setWaveformValue(float value, std::uint32_t index) { kernel_.setWaveformValue(value, index); }

    TWFMOscillatorFilterSynthDSPKernel& kernel() const { return kernel_; }

protected:
    void createParameters() override;
    TWBufferedBus& outputBusBuffer() const override { return outputBusBuffer_; }

private:
    void setOwn(std::atomic<float>& property, std::uint64_t address, float value);

    mutable TWFMOscillatorFilterSynthDSPKernel kernel_;
    mutable BufferedOutputBus outputBusBuffer_;
    std::atomic<float> carrierMultiplier_{0};
    std::atomic<float> modulatingMultiplier_{0};
    std::atomic<float> modulationIndex_{0};
};

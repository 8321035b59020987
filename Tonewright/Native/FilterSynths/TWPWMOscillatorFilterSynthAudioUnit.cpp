/*
 * Exposes the kernel's pulse width through the audio unit. createParameters prepares the kernel
 * and gives the tree parameter and the kernel the same default before registering the kernel and
 * installing the tree. setPulseWidth writes a clamped value to the unit's own atomic and to the
 * kernel, leaving the tree parameter alone.
 */
#include "Tonewright/Native/FilterSynths/TWPWMOscillatorFilterSynthAudioUnit.hpp"

#include "Tonewright/Native/Base/AUParameterExt.hpp"

void TWPWMOscillatorFilterSynthAudioUnit::setPulseWidth(float value) {
    // Clamped once, so pulseWidth() reports what the kernel was given: 1.4 becomes 1 in both.
    const float clamped = TWPWMOscillatorFilterSynthDSPKernel::pulseWidthRange.clamp(value);
    pulseWidth_.store(clamped, std::memory_order_relaxed);
    kernel_.setParameterImmediately(TWPWMOscillatorFilterSynthDSPKernel::pulseWidthAddress, clamped);
}

void TWPWMOscillatorFilterSynthAudioUnit::createParameters() {
    initKernel(kernel_);
    constexpr float defaultPulseWidth = 0.5f;
    auto pulseWidthParameter =
        tw::parameterWithIdentifier("pulseWidth", "Pulse Width", TWPWMOscillatorFilterSynthDSPKernel::pulseWidthAddress,
                                    0, 1, platform::ParameterUnit::Generic);
    pulseWidthParameter->setValue(defaultPulseWidth);
    kernel_.setParameter(TWPWMOscillatorFilterSynthDSPKernel::pulseWidthAddress,
                         TWPWMOscillatorFilterSynthDSPKernel::pulseWidthRange.clamp(defaultPulseWidth));
    setKernelPtr(&kernel_);
    installTree({pulseWidthParameter});
}

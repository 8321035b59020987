/*
 * Publishes the phase distortion to the host as a tree parameter and also lets code set it
 * directly, both routes ending at the same kernel address.
 */
#include "Tonewright/Native/FilterSynths/TWPhaseDistortionOscillatorFilterSynthAudioUnit.hpp"

#include "Tonewright/Native/Base/AUParameterExt.hpp"

using PhaseDistortionKernel = TWPhaseDistortionOscillatorFilterSynthDSPKernel;

void TWPhaseDistortionOscillatorFilterSynthAudioUnit::setPhaseDistortion(float value) {
    const float clamped = PhaseDistortionKernel::phaseDistortionRange.clamp(value);
    phaseDistortion_.store(clamped, std::memory_order_relaxed);
    kernel_.setParameterImmediately(PhaseDistortionKernel::phaseDistortionAddress, clamped);
}

void TWPhaseDistortionOscillatorFilterSynthAudioUnit::createParameters() {
    initKernel(kernel_);
    constexpr float defaultPhaseDistortion = 0;
    auto parameter = tw::parameterWithIdentifier("phaseDistortion", "Phase Distortion",
                                                 PhaseDistortionKernel::phaseDistortionAddress, 0, 1,
                                                 platform::ParameterUnit::Generic);
    parameter->setValue(defaultPhaseDistortion);
    // Gives the kernel the same default as the tree parameter, so the two agree before the tree is
    // installed.
    kernel_.setParameter(PhaseDistortionKernel::phaseDistortionAddress,
                         PhaseDistortionKernel::phaseDistortionRange.clamp(defaultPhaseDistortion));
    setKernelPtr(&kernel_);
    installTree({parameter});
}

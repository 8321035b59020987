/*
 * Connects the morphing kernel to the audio unit's parameter tree. createParameters prepares the
 * kernel, seeds its table position, then registers the kernel and installs the tree. setIndex
 * bypasses the tree and gives index() and the kernel the same clamped number, so they agree on
 * out-of-range input.
 */
#include "Tonewright/Native/FilterSynths/TWMorphingOscillatorFilterSynthAudioUnit.hpp"

#include "Tonewright/Native/Base/AUParameterExt.hpp"

using MorphingKernel = TWMorphingOscillatorFilterSynthDSPKernel;

void TWMorphingOscillatorFilterSynthAudioUnit::setIndex(float value) {
    // An input of 5 is stored, and passed on, as 3.
    const float clamped = MorphingKernel::indexRange.clamp(value);
    index_.store(clamped, std::memory_order_relaxed);
    kernel_.setParameterImmediately(MorphingKernel::indexAddress, clamped);
}

void TWMorphingOscillatorFilterSynthAudioUnit::createParameters() {
    initKernel(kernel_);
    constexpr float defaultIndex = 0;
    auto indexParameter = tw::parameterWithIdentifier("index", "Index", MorphingKernel::indexAddress, 0, 1,
                                                      platform::ParameterUnit::Generic);
    indexParameter->setValue(defaultIndex);
    kernel_.setParameter(MorphingKernel::indexAddress, MorphingKernel::indexRange.clamp(defaultIndex));
    setKernelPtr(&kernel_);
    installTree({indexParameter});
}

/*
 * Puts the FM kernel's three own parameters on top of the standard filter-synth unit. A setter's
 * value is clamped, kept for the getter and handed to the kernel at once. Creating the tree
 * follows a fixed order: the kernel is initialised, the own parameters are made and their defaults
 * given to it, then the kernel is attached and the tree installed.
 */
#include "Tonewright/Native/FilterSynths/TWFMOscillatorFilterSynthAudioUnit.hpp"

#include "Tonewright/Native/Base/AUParameterExt.hpp"

using FMKernel = TWFMOscillatorFilterSynthDSPKernel;

// A value of 1500 leaves both the getter and the kernel with 1000, since the one clamped value
// goes to both.
void TWFMOscillatorFilterSynthAudioUnit::setOwn(std::atomic<float>& property, std::uint64_t address, float value) {
    const float clamped = FMKernel::multiplierRange.clamp(value);
    property.store(clamped, std::memory_order_relaxed);
    kernel_.setParameterImmediately(address, clamped);
}

void TWFMOscillatorFilterSynthAudioUnit::setCarrierMultiplier(float value) {
    setOwn(carrierMultiplier_, FMKernel::carrierMultiplierAddress, value);
}

void TWFMOscillatorFilterSynthAudioUnit::setModulatingMultiplier(float value) {
    setOwn(modulatingMultiplier_, FMKernel::modulatingMultiplierAddress, value);
}

void TWFMOscillatorFilterSynthAudioUnit::setModulationIndex(float value) {
    setOwn(modulationIndex_, FMKernel::modulationIndexAddress, value);
}

void TWFMOscillatorFilterSynthAudioUnit::createParameters() {
    initKernel(kernel_);
    struct Own {
        const char* identifier;
        const char* name;
        std::uint64_t address;
    };
    constexpr Own own[] = {
        {"carrierMultiplier", "Carrier Multiplier", FMKernel::carrierMultiplierAddress},
        {"modulatingMultiplier", "Modulating Multiplier", FMKernel::modulatingMultiplierAddress},
        {"modulationIndex", "Modulation Index", FMKernel::modulationIndexAddress},
    };
    constexpr float defaultValue = 1;
    std::vector<std::shared_ptr<platform::Parameter>> parameters;
    for (const Own& o : own) {
        auto parameter =
            tw::parameterWithIdentifier(o.identifier, o.name, o.address, 0, 1000, platform::ParameterUnit::Generic);
        parameter->setValue(defaultValue);
        kernel_.setParameter(o.address, FMKernel::multiplierRange.clamp(defaultValue));
        parameters.push_back(std::move(parameter));
    }
    // The kernel must be attached before installTree, whose standardParameters() call passes the
    // standard defaults on only when kernelPtr() is set.
    setKernelPtr(&kernel_);
    installTree(std::move(parameters));
}

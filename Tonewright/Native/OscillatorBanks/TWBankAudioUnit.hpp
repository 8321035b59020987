#pragma once
// The audio units of the oscillator banks: eight standard parameters (addresses 0 … 7) and the
// bank's own (8 …), named property setters that clamp and set the kernel at once, note methods, and
// a render block that zero-fills the output and renders the kernel split at the cycle's events.
//
// Tree values set before allocation become the kernel's smoother targets, made current by the
// kernel's init at allocation; afterwards the tree's changes arrive as ramps of rampDuration.
//
// Threads: the property setters, note methods, reset and the tree may be used from any thread
// (notes reach the kernel through its lock-free queue, values through atomics); the wave-table
// set-ups and allocation belong to the thread that manages the unit; the render block runs on the
// render thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Native/Base/BufferedBus.hpp"
#include "Tonewright/Native/Base/TWPolyphonicAudioUnit.hpp"
#include "Tonewright/Native/OscillatorBanks/TWOscillatorBankDSPKernels.hpp"

// The standard parameters: property name, its capitalised form.
#define TW_BANK_STANDARD_PARAMETERS(X)                                                                                 \
    X(attackDuration, AttackDuration)                                                                                  \
    X(decayDuration, DecayDuration)                                                                                    \
    X(sustainLevel, SustainLevel)                                                                                      \
    X(releaseDuration, ReleaseDuration) X(pitchBend, PitchBend) X(vibratoDepth, VibratoDepth)                          \
        X(vibratoRate, VibratoRate) X(detuningOffset, DetuningOffset)

/// One of a bank's own parameters.
struct TWBankOwnParameter {
    const char* identifier;
    const char* name;
    std::uint64_t address;
    float treeMinimum;
    float treeMaximum;
    float initial;
    TWBankDSPKernel::Range clamp;
};

class TWBankAudioUnit : public TWPolyphonicAudioUnit {
public:
    using Kernel = TWBankDSPKernel;
    static constexpr std::size_t kMaximumOwnCount = 3;

    TWBankAudioUnit(const platform::ComponentDescription& description, std::uint32_t options);
    ~TWBankAudioUnit() override;

    TWBankDSPKernel* kernelPtr() const { return static_cast<TWBankDSPKernel*>(polyphonicKernel()); }

    /// Each setter clamps (the pitch bend to ±48, the others as the kernel), keeps the value (the
    /// getter's answer, 0 before any set) and sets the kernel's value and smoother at once.
#define TW_DECLARE_BANK_PROPERTY(name, Name)                                                                           \
    float name() const { return property(Kernel::name); }                                                              \
    void set##Name(float value) { setProperty(Kernel::name, value); }                                                  \
    const std::shared_ptr<platform::Parameter>& name##AUParameter() const { return auParameters_[Kernel::name]; }
    TW_BANK_STANDARD_PARAMETERS(TW_DECLARE_BANK_PROPERTY)
#undef TW_DECLARE_BANK_PROPERTY

    /// Equal-tempered frequency; note numbers of 128 and above are ignored; velocity 0 releases.
    void startNote(std::uint8_t note, std::uint8_t velocity);
    void startNote(std::uint8_t note, std::uint8_t velocity, float frequency);
    void stopNote(std::uint8_t note);

    /// The eight standard parameters in address order at their initial values, kept in the
    /// parameter references; the kernel's smoother targets take their values.
    std::vector<std::shared_ptr<platform::Parameter>> standardParameters();

    platform::InternalRenderBlock internalRenderBlock() const override;

protected:
    /// Ramp duration and default format from the settings, the kernel's first init, the buffered
    /// output bus, the own parameters and the tree (standard ones, then `own`).
    void createBank(TWBankDSPKernel& kernel, std::span<const TWBankOwnParameter> own);

    /// The own parameter at that address: its property and setter.
    float property(std::uint64_t address) const;
    void setProperty(std::uint64_t address, float value);

private:
    const TWBankOwnParameter* ownParameter(std::uint64_t address) const;

    std::span<const TWBankOwnParameter> own_;
    std::array<std::atomic<float>, Kernel::kStandardParameterCount + kMaximumOwnCount> properties_{};
    std::array<std::shared_ptr<platform::Parameter>, Kernel::kStandardParameterCount> auParameters_;
};

/// A bank unit embedding its kernel and output bus.
template <class BankKernel>
class TWBankUnit : public TWBankAudioUnit {
public:
    using TWBankAudioUnit::TWBankAudioUnit;
    BankKernel& kernel() const { return kernel_; }

protected:
    TWBufferedBus& outputBusBuffer() const override { return outputBusBuffer_; }

    mutable BankKernel kernel_;
    mutable BufferedOutputBus outputBusBuffer_;
};

/// A bank over one wave table: its set-up and points (see the kernel).
template <class BankKernel>
class TWSingleTableBankUnit : public TWBankUnit<BankKernel> {
public:
    using TWBankUnit<BankKernel>::TWBankUnit;
    /// Sizes of 1 and more; others are ignored.
    void setupWaveform(std::int32_t size) { this->kernel_.setupWaveform(size); }
    /// Ignored at or beyond the table's size and before the set-up.
    void setWaveformValue(float value, std::uint32_t index) { this->kernel_.setWaveformValue(value, index); }
};

class TWOscillatorBankAudioUnit : public TWSingleTableBankUnit<TWOscillatorBankDSPKernel> {
public:
    using TWSingleTableBankUnit::TWSingleTableBankUnit;
    /// Set up at once; every note off, without release, before the next render segment.
    void reset() override { kernel_.requestReset(); }

protected:
    void createParameters() override { createBank(kernel_, {}); }
};

class TWPWMOscillatorBankAudioUnit : public TWBankUnit<TWPWMOscillatorBankDSPKernel> {
public:
    using TWBankUnit::TWBankUnit;
    float pulseWidth() const { return property(Kernel::pulseWidthAddress); }
    void setPulseWidth(float value) { setProperty(Kernel::pulseWidthAddress, value); }

protected:
    using Kernel = TWPWMOscillatorBankDSPKernel;
    void createParameters() override;
};

class TWMorphingOscillatorBankAudioUnit : public TWBankUnit<TWMorphingOscillatorBankDSPKernel> {
public:
    using TWBankUnit::TWBankUnit;
    float index() const { return property(Kernel::indexAddress); }
    void setIndex(float value) { setProperty(Kernel::indexAddress, value); }
    /// Table 0 … 3 of `size` points; ignored for a table above 3, a size below 1, or a size that
    /// differs from another table's.
    void setupWaveform(std::uint32_t table, std::int32_t size) { kernel_.setupWaveform(table, size); }
    /// Ignored for a table above 3, at or beyond its size and before its set-up.
    void setWaveform(std::uint32_t table, float value, std::uint32_t index) {
        kernel_.setWaveform(table, value, index);
    }
    void reset() override { kernel_.requestReset(); }

protected:
    using Kernel = TWMorphingOscillatorBankDSPKernel;
    void createParameters() override;
};

class TWFMOscillatorBankAudioUnit : public TWSingleTableBankUnit<TWFMOscillatorBankDSPKernel> {
public:
    using TWSingleTableBankUnit::TWSingleTableBankUnit;
    float carrierMultiplier() const { return property(Kernel::carrierMultiplierAddress); }
    void setCarrierMultiplier(float value) { setProperty(Kernel::carrierMultiplierAddress, value); }
    float modulatingMultiplier() const { return property(Kernel::modulatingMultiplierAddress); }
    void setModulatingMultiplier(float value) { setProperty(Kernel::modulatingMultiplierAddress, value); }
    float modulationIndex() const { return property(Kernel::modulationIndexAddress); }
    void setModulationIndex(float value) { setProperty(Kernel::modulationIndexAddress, value); }

protected:
    using Kernel = TWFMOscillatorBankDSPKernel;
    void createParameters() override;
};

class TWPhaseDistortionOscillatorBankAudioUnit
    : public TWSingleTableBankUnit<TWPhaseDistortionOscillatorBankDSPKernel> {
public:
    using TWSingleTableBankUnit::TWSingleTableBankUnit;
    float phaseDistortion() const { return property(Kernel::phaseDistortionAddress); }
    void setPhaseDistortion(float value) { setProperty(Kernel::phaseDistortionAddress, value); }

protected:
    using Kernel = TWPhaseDistortionOscillatorBankDSPKernel;
    void createParameters() override;
};

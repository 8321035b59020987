#pragma once
// The audio unit behind the polyphonic filter synths: 25 standard parameters (addresses 0 … 17
// and 19 … 25) and the synth's own, named property setters that set the kernel at once, note
// methods, and a render block that zero-fills the output and renders the kernel split at the
// cycle's events, flagging the output as silence when no note sounded in the cycle.
//
// A concrete unit embeds its kernel and a buffered output bus, and in createParameters()
// prepares them (initKernel), makes its own parameters and installs the tree (installTree).
//
// Threads: the property setters, note methods and tree may be used from any thread (note
// requests reach the kernel through its lock-free queue and apply before the next render
// segment, in call order); allocation and deallocation belong to the thread that manages the
// unit; the render block runs on the render thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Native/Base/TWPolyphonicAudioUnit.hpp"
#include "Tonewright/Native/FilterSynths/TWFilterSynthDSPKernel.hpp"

// The standard parameters: property name, its capitalised form, address.
#define TW_FILTER_SYNTH_STANDARD_PARAMETERS(X)                                                                 \
    X(attackDuration, AttackDuration) X(decayDuration, DecayDuration) X(sustainLevel, SustainLevel)            \
    X(releaseDuration, ReleaseDuration) X(pitchBend, PitchBend) X(vibratoDepth, VibratoDepth)                  \
    X(vibratoRate, VibratoRate) X(filterCutoffFrequency, FilterCutoffFrequency)                                \
    X(filterResonance, FilterResonance) X(filterAttackDuration, FilterAttackDuration)                          \
    X(filterDecayDuration, FilterDecayDuration) X(filterSustainLevel, FilterSustainLevel)                      \
    X(filterReleaseDuration, FilterReleaseDuration) X(filterEnvelopeStrength, FilterEnvelopeStrength)          \
    X(filterKeyTracking, FilterKeyTracking) X(filterVelocity, FilterVelocity) X(filterLFODepth, FilterLFODepth) \
    X(filterLFORate, FilterLFORate) X(pitchADSRSemitones, PitchADSRSemitones)                                  \
    X(pitchAttackDuration, PitchAttackDuration) X(pitchDecayDuration, PitchDecayDuration)                      \
    X(pitchSustainLevel, PitchSustainLevel) X(pitchReleaseDuration, PitchReleaseDuration)                      \
    X(isMonophonic, IsMonophonic) X(isLegato, IsLegato)

class TWFilterSynthAudioUnit : public TWPolyphonicAudioUnit {
public:
    using Kernel = TWFilterSynthDSPKernel;

    TWFilterSynthAudioUnit(const platform::ComponentDescription& description, std::uint32_t options);
    ~TWFilterSynthAudioUnit() override;

    void setKernelPtr(TWFilterSynthDSPKernel* kernel) { setPolyphonicKernel(kernel); }
    TWFilterSynthDSPKernel* kernelPtr() const { return static_cast<TWFilterSynthDSPKernel*>(polyphonicKernel()); }

    /// Each setter clamps to the kernel's range, keeps the value (the getter's answer, 0 before
    /// any set) and sets the kernel's value and smoother at once. Each parameter reference is
    /// the tree's parameter of that address.
#define TW_DECLARE_STANDARD_PROPERTY(name, Name)                                                             \
    float name() const { return property(Kernel::name); }                                                    \
    void set##Name(float value) { setStandardProperty(Kernel::name, value); }                                \
    std::shared_ptr<platform::Parameter> name##AUParameter() const { return standardAUParameter(Kernel::name); } \
    void set##Name##AUParameter(std::shared_ptr<platform::Parameter> parameter) {                            \
        setStandardAUParameter(Kernel::name, std::move(parameter));                                          \
    }
    TW_FILTER_SYNTH_STANDARD_PARAMETERS(TW_DECLARE_STANDARD_PROPERTY)
#undef TW_DECLARE_STANDARD_PROPERTY

    /// Equal-tempered frequency of the note. Note numbers of 128 and above are ignored.
    void startNote(std::uint8_t note, std::uint8_t velocity);
    void startNote(std::uint8_t note, std::uint8_t velocity, float frequency);
    /// Releases the note.
    void stopNote(std::uint8_t note);

    /// The 25 standard parameters in address order, at their defaults, kept in the parameter
    /// references; the kernel's smoother targets take their values.
    std::vector<std::shared_ptr<platform::Parameter>> standardParameters();

    platform::InternalRenderBlock internalRenderBlock() const override;

protected:
    /// The tree of the standard parameters followed by `own`.
    void installTree(std::vector<std::shared_ptr<platform::Parameter>> own);

private:
    float property(std::uint64_t address) const;
    void setStandardProperty(std::uint64_t address, float value);
    std::shared_ptr<platform::Parameter> standardAUParameter(std::uint64_t address) const;
    void setStandardAUParameter(std::uint64_t address, std::shared_ptr<platform::Parameter> parameter);

    std::array<std::atomic<float>, TWFilterSynthDSPKernel::kStandardParameterCount> properties_{};
    std::array<std::shared_ptr<platform::Parameter>, TWFilterSynthDSPKernel::kStandardParameterCount> auParameters_;
};

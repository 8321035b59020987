#pragma once
// The framework's polyphonic sample-playback node. It wraps TWSamplerAudioUnit (which owns the
// sampler kernel), publishes forty sound parameters and the ramp duration as properties, sends
// notes, releases, the pedal and voice control straight to the kernel's functions, loads samples
// and key maps, and fills itself from SFZ sample maps.
//
// Construction registers the unit class, instantiates it (without attaching it to the engine)
// and sends every parameter's initial value without a ramp. Each property setter passes only a
// changed value on: tree-routed parameters (addresses 0–9) through the unit's tree, so the
// kernel ramps to them; the others straight to the kernel at their address, with the unit's
// stored property kept in step. A value that is not a finite float (NaN, infinite, beyond a
// float's range) leaves the property as it was and sends nothing; such an initial value takes the
// parameter's default. Everything here runs on the thread that drives the node.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"
#include "Tonewright/Common/Nodes/TWPolyphonicNode.hpp"
#include "Tonewright/Native/Units/TWSamplerAudioUnit.hpp"

class TWAudioFile;
struct TWSampleDescriptor;
struct TWSampleDataDescriptor;
struct TWSampleFileDescriptor;

namespace TonewrightCore {
struct SampleAudio;
} // namespace TonewrightCore

namespace platform {
class Parameter;
}

// The forty initialiser arguments in order: type, argument name, property (Name for the setter),
// kernel address, route (Tree: through the unit's tree; Direct: at the address; Switch: 1 or 0
// at the address) and the unit's stored property.
#define TW_SAMPLER_PARAMETERS(X)                                                                                    \
    X(double, masterVolume, masterVolume, MasterVolume, 0, Tree, masterVolume)                                       \
    X(double, pitchBend, pitchBend, PitchBend, 1, Tree, pitchBend)                                                   \
    X(double, vibratoDepth, vibratoDepth, VibratoDepth, 2, Tree, vibratoDepth)                                       \
    X(double, vibratoFrequency, vibratoFrequency, VibratoFrequency, 3, Tree, vibratoFrequency)                       \
    X(double, voiceVibratoDepth, voiceVibratoDepth, VoiceVibratoDepth, 4, Tree, voiceVibratoDepth)                   \
    X(double, voiceVibratoFrequency, voiceVibratoFrequency, VoiceVibratoFrequency, 5, Tree, voiceVibratoFrequency)   \
    X(double, filterCutoff, filterCutoff, FilterCutoff, 6, Tree, filterCutoff)                                       \
    X(double, filterStrength, filterStrength, FilterStrength, 7, Tree, filterStrength)                               \
    X(double, filterResonance, filterResonance, FilterResonance, 8, Tree, filterResonance)                           \
    X(double, attackDuration, attackDuration, AttackDuration, 10, Direct, attackDuration)                            \
    X(double, holdDuration, holdDuration, HoldDuration, 11, Direct, holdDuration)                                    \
    X(double, decayDuration, decayDuration, DecayDuration, 12, Direct, decayDuration)                                \
    X(double, sustainLevel, sustainLevel, SustainLevel, 13, Direct, sustainLevel)                                    \
    X(double, releaseHoldDuration, releaseHoldDuration, ReleaseHoldDuration, 14, Direct, releaseHoldDuration)        \
    X(double, releaseDuration, releaseDuration, ReleaseDuration, 15, Direct, releaseDuration)                        \
    X(bool, restartVoiceLFO, restartVoiceLFO, RestartVoiceLFO, 21, Switch, restartVoiceLFO)                          \
    X(bool, filterEnable, filterEnable, FilterEnable, 20, Switch, filterEnable)                                      \
    X(double, filterAttackDuration, filterAttackDuration, FilterAttackDuration, 16, Direct, filterAttackDuration)    \
    X(double, filterDecayDuration, filterDecayDuration, FilterDecayDuration, 17, Direct, filterDecayDuration)        \
    X(double, filterSustainLevel, filterSustainLevel, FilterSustainLevel, 18, Direct, filterSustainLevel)            \
    X(double, filterReleaseDuration, filterReleaseDuration, FilterReleaseDuration, 19, Direct, filterReleaseDuration) \
    X(double, pitchAttackDuration, pitchAttackDuration, PitchAttackDuration, 22, Direct, pitchAttackDuration)        \
    X(double, pitchDecayDuration, pitchDecayDuration, PitchDecayDuration, 23, Direct, pitchDecayDuration)            \
    X(double, pitchSustainLevel, pitchSustainLevel, PitchSustainLevel, 24, Direct, pitchSustainLevel)                \
    X(double, pitchReleaseDuration, pitchReleaseDuration, PitchReleaseDuration, 25, Direct, pitchReleaseDuration)    \
    X(double, pitchADSRSemitones, pitchADSRSemitones, PitchADSRSemitones, 26, Direct, pitchADSRSemitones)            \
    X(double, glideRate, glideRate, GlideRate, 9, Tree, glideRate)                                                   \
    X(bool, loopThruRelease, loopThruRelease, LoopThruRelease, 27, Switch, loopThruRelease)                          \
    X(bool, isMonophonic, isMonophonic, IsMonophonic, 28, Switch, isMonophonic)                                      \
    X(bool, isLegato, isLegato, IsLegato, 29, Switch, isLegato)                                                      \
    X(bool, isOSC, isOSC, IsOSC, 30, Switch, isOSC)                                                                  \
    X(double, oscWidth, oscWidth, OscWidth, 31, Direct, oscWidth)                                                    \
    X(bool, isVintageFilterADSR, isVintageFilterADSR, IsVintageFilterADSR, 32, Switch, isVintageFilterADSR)          \
    X(bool, isJunoFilter, isJunoFilter, IsJunoFilter, 33, Switch, isJunoFilter)                                      \
    X(bool, isGlideOn, isGlideOn, IsGlideOn, 34, Switch, isGlideOn)                                                  \
    X(double, userCutoff, userCutoff, UserCutoff, 35, Direct, userCutoff)                                            \
    X(double, keyATuning, keyATuning, KeyATuning, 36, Direct, keyATuning)                                            \
    X(double, numberOfVoices, numberOfVoices, NumberOfVoices, 37, Direct, numberOfVoices)                            \
    X(double, keyTracking, keyTrackingFraction, KeyTrackingFraction, 38, Direct, keyTrackingFraction)                \
    X(double, filterEnvelopeVelocityScaling, filterEnvelopeVelocityScaling, FilterEnvelopeVelocityScaling, 39,       \
      Direct, filterEnvelopeVelocityScaling)

class TWSampler : public TWPolyphonicNode, public TWComponent<TWSampler> {
public:
    static constexpr platform::ComponentDescription ComponentDescription{
        .componentType = platform::fourCC("aumu"), .componentSubType = platform::fourCC("TWss"),
        .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = 2, .componentFlagsMask = 0};
    using TWAudioUnitType = TWSamplerAudioUnit;

    /// The initialiser's forty arguments, with their defaults: `TWSampler::make({.filterStrength = 35})`.
    struct Parameters {
        double masterVolume = 1;
        double pitchBend = 0;
        double vibratoDepth = 0;
        double vibratoFrequency = 5;
        double voiceVibratoDepth = 0;
        double voiceVibratoFrequency = 5;
        double filterCutoff = 4;
        double filterStrength = 20;
        double filterResonance = 0;
        double attackDuration = 0;
        double holdDuration = 0;
        double decayDuration = 0;
        double sustainLevel = 1;
        double releaseHoldDuration = 0;
        double releaseDuration = 0;
        bool restartVoiceLFO = false;
        bool filterEnable = false;
        double filterAttackDuration = 0;
        double filterDecayDuration = 0;
        double filterSustainLevel = 1;
        double filterReleaseDuration = 0;
        double pitchAttackDuration = 0;
        double pitchDecayDuration = 0;
        double pitchSustainLevel = 0;
        double pitchReleaseDuration = 0;
        double pitchADSRSemitones = 0;
        double glideRate = 0;
        bool loopThruRelease = true;
        bool isMonophonic = false;
        bool isLegato = false;
        bool isOSC = false;
        double oscWidth = 0;
        bool isVintageFilterADSR = false;
        bool isJunoFilter = false;
        bool isGlideOn = true;
        double userCutoff = 0;
        double keyATuning = 440;
        double numberOfVoices = 64;
        /// The property keyTrackingFraction.
        double keyTracking = 1;
        double filterEnvelopeVelocityScaling = 0;
    };

    static std::shared_ptr<TWSampler> make();
    static std::shared_ptr<TWSampler> make(const Parameters& parameters);

    /// The node's unit; empty until instantiation stored it.
    virtual std::shared_ptr<TWSamplerAudioUnit> internalAU() const { return internalAU_; }
    virtual void setInternalAU(std::shared_ptr<TWSamplerAudioUnit> unit) { internalAU_ = std::move(unit); }

#define TW_SAMPLER_PROPERTY(type, argument, property, Property, address, route, unitProperty)                       \
    type property() const {                                                                                         \
        return std::atomic_ref<type>(const_cast<type&>(values_.argument)).load(std::memory_order_relaxed);          \
    }                                                                                                               \
    void set##Property(type value);
    TW_SAMPLER_PARAMETERS(TW_SAMPLER_PROPERTY)
#undef TW_SAMPLER_PROPERTY
    /// Seconds; starts at TWSettings::rampDuration().
    double rampDuration() const { return rampDuration_; }
    void setRampDuration(double value);

    /// Note numbers of 128 and above are ignored, velocities above 127 play as 127 (the kernel
    /// limits them); the channel is not used.
    void playWithAdjustment(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel,
                            double perNoteAdjustment) override;
    /// Releases the note (or leaves it to the sustain pedal).
    void stop(std::uint8_t noteNumber) override;
    /// Ends the note at once.
    virtual void silence(std::uint8_t noteNumber);
    virtual void sustainPedal(bool pedalDown);
    /// From the next render on, fades every voice out within 5 ms and ends it; refuses notes until
    /// restartVoices().
    virtual void stopAllVoices();
    /// Every voice released, sustained ones too, and the pedal let go (all notes off).
    virtual void releaseAllVoices();
    /// Every voice faded out within 5 ms, the pedal let go; later notes play (all sound off).
    virtual void fadeOutAllVoices();
    virtual void restartGlobalVibrato();
    virtual void restartVoices();
    /// A frequency that is not a finite float leaves the note's entry as it was.
    virtual void setNoteFrequency(std::uint8_t noteNumber, double frequency);
    /// Sets the kernel's loop-through-release; the property keeps its value.
    virtual void setLoop(bool thruRelease);

    /// Loads the whole file as one sample, its channels one after another, as long as the frames
    /// read (never longer than the header claims). A file longer than 2^31 − 1 frames or whose
    /// samples cannot be read loads nothing; so does a load that runs out of memory, which is
    /// logged. Nothing is thrown.
    virtual void loadTWAudioFile(const TWSampleDescriptor& descriptor, TWAudioFile& file);
    virtual void loadRawSampleData(const TWSampleDataDescriptor& descriptor);
    /// Decodes and loads a compressed file; a failure is logged, nothing is thrown.
    virtual void loadCompressedSampleFile(const TWSampleFileDescriptor& descriptor);
    /// Loads audio decoded already (tw::sharedAudioFileAudio, tw::sharedWavPackAudio) from
    /// `file`, played without a copy and held while loaded; null audio (a file that did not
    /// decode) loads nothing.
    virtual void loadSharedAudio(const TWSampleDescriptor& descriptor,
                                 std::shared_ptr<const TonewrightCore::SampleAudio> audio,
                                 const std::filesystem::path& file);
    virtual void unloadAllSamples();
    /// Ends every voice at once, as unloadAllSamples does, and keeps the samples (main thread).
    void endAllVoices();
    virtual void buildSimpleKeyMap();
    virtual void buildKeyMap();

    /// Replaces the samples with those of an SFZ sample map (TWSampler+SFZ.cpp): a regular file
    /// of at most 16 MiB. Reports nothing to the caller and throws nothing: problems are logged.
    void loadSFZ(const std::filesystem::path& url);
    void loadSFZ(const std::string& path, const std::string& fileName);

protected:
    explicit TWSampler(const Parameters& parameters);
    /// Registration, instantiation and the initial values; needs the node's shared owner.
    void setUp();

private:
    enum class Route : std::uint8_t { Tree, Direct, Switch };
    template <typename T>
    void setProperty(T& stored, T value, std::uint64_t address, Route route,
                     double TWSamplerAudioUnit::Properties::*unitProperty);
    void sendInitialValues(TWSamplerAudioUnit& unit);

    Parameters values_;
    double rampDuration_ = 0;
    std::shared_ptr<TWSamplerAudioUnit> internalAU_;
    /// The unit's tree parameters of addresses 0–9.
    std::shared_ptr<platform::Parameter> treeParameters_[10];
};

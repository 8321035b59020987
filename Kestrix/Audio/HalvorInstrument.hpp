#pragma once
// The instrument's audio graph behind the note generators: the generator bank and the effect
// chain up to the node the engine plays, wired once at construction:
//
//   bank's tremolo → crusher → crusherBooster → distortion, blended with its input by
//   distortionMixer → autopan → chorus → flanger → delay; the delay feeds the master limiter
//   directly (its input 0) and through reverbInputBypass → reverbHiPass → reverb → verbLimiter
//   → reverbOutputAmplifier (its input 1); master limiter → masterAttenuator → ampTracker →
//   finalDCBlock, the engine's output.
//
// phaser, phaserMixer, reverbMixer and masterAmplifier are built and set up but take part in no
// connection. The nodes are attached to the shared engine for the instrument's life. Construction
// belongs to the thread that builds the controller, before the engine renders through the nodes;
// later the controller and the LFO and MIDI code change node settings through the nodes' setters.
// The plain settings are atomics: the LFO code reads them on the render thread while the
// controller writes them on its own threads.

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/LFOData.hpp"

class AudioRecorder;
class BitCrusher;
class CoreGeneratorBank;
class DistortionAmp;
class PirrowSequencer;
class SmashLimiterNoParameter;
class TempoAutoPanner;
class TempoChorus;
class TempoDelay;
class TempoFlanger;
class TempoPhaser;
class Tunings;
class TWAmplitudeTracker;
class TWBooster;
class TWCostelloReverb;
class TWDCBlock;
class TWDryWetMixer;
class TWHighPassFilter;
class TWMixer;
class TWPeakLimiter;

class HalvorInstrument {
public:
    /// The parameters an LFO can be routed to; an LFO destination is an index into it.
    static constexpr int lfoDestinationCount = 72;
    static const std::array<BaseParameter, lfoDestinationCount>& lfoDestinationList();

    /// Builds, wires and sets up the graph; the amplitude tracker is started last.
    HalvorInstrument();
    ~HalvorInstrument();
    HalvorInstrument(const HalvorInstrument&) = delete;
    HalvorInstrument& operator=(const HalvorInstrument&) = delete;

    /// A fresh version-4 UUID, upper case.
    std::string uid;
    std::shared_ptr<CoreGeneratorBank> core;
    std::shared_ptr<BitCrusher> crusher;
    std::shared_ptr<TWBooster> crusherBooster;
    std::shared_ptr<TempoAutoPanner> autopan;
    std::shared_ptr<DistortionAmp> distortion;
    std::shared_ptr<TWDryWetMixer> distortionMixer;
    std::shared_ptr<TempoPhaser> phaser;
    std::shared_ptr<TWDryWetMixer> phaserMixer;
    std::shared_ptr<TWMixer> reverbInputBypass;
    std::shared_ptr<TWMixer> reverbOutputAmplifier;
    std::shared_ptr<TWCostelloReverb> reverb;
    std::shared_ptr<TWHighPassFilter> reverbHiPass;
    std::shared_ptr<TWMixer> reverbMixer;
    std::shared_ptr<TWPeakLimiter> verbLimiter;
    std::shared_ptr<TempoChorus> chorus;
    std::shared_ptr<TempoFlanger> flanger;
    std::shared_ptr<TempoDelay> delay;
    std::shared_ptr<PirrowSequencer> seq;
    std::shared_ptr<TWAmplitudeTracker> ampTracker;
    /// Holds the master limiter.
    std::shared_ptr<SmashLimiterNoParameter> limiter;
    /// Glides to a new volume over masterVolumeRampDuration, so a mute or a new volume makes no step.
    std::shared_ptr<TWMixer> masterAttenuator;
    static constexpr double masterVolumeRampDuration = 0.005;
    /// The distortion's dry and wet sides glide to a new balance over this, so switching it on or
    /// off or moving its mix makes no step; switched off, it stops once the glide is over.
    static constexpr double distortionMixRampDuration = 0.005;
    std::shared_ptr<TWBooster> masterAmplifier;
    std::shared_ptr<TWDCBlock> finalDCBlock;
    std::atomic<double> vibratoSemitones{0.25};
    /// The recorder of finalDCBlock, made with the instrument.
    std::shared_ptr<AudioRecorder> audioRecorder;
    std::atomic<double> isADSRLinkEnabled{1};
    std::atomic<double> isADSRFilterLinkEnabled{0};
    std::atomic<double> isFilterLinkEnabled{1};
    std::shared_ptr<LFOData> lfoData;
    std::atomic<float> lfo1Dest1BaseValue{0.5};
    std::atomic<BaseParameter> lfo1Dest1Param{BaseParameter::cutoff};
    std::atomic<float> lfo1Dest1Index{0};
    std::atomic<LFOMode> lfo1Mode{LFOMode::Loop};
    std::atomic<float> lfo1Dest2BaseValue{0.5};
    std::atomic<BaseParameter> lfo1Dest2Param{BaseParameter::empty};
    std::atomic<float> lfo1Dest2Index{0};
    std::atomic<float> lfo2Dest1BaseValue{0.5};
    std::atomic<BaseParameter> lfo2Dest1Param{BaseParameter::resonance};
    std::atomic<float> lfo2Dest1Index{0};
    std::atomic<LFOMode> lfo2Mode{LFOMode::Loop};
    std::atomic<float> lfo2Dest2BaseValue{0};
    std::atomic<BaseParameter> lfo2Dest2Param{BaseParameter::empty};
    std::atomic<float> lfo2Dest2Index{0};
    std::atomic<float> lfo3Dest1BaseValue{0.5};
    std::atomic<BaseParameter> lfo3Dest1Param{BaseParameter::resonance};
    std::atomic<float> lfo3Dest1Index{0};
    std::atomic<float> lfo3Dest2BaseValue{0};
    std::atomic<BaseParameter> lfo3Dest2Param{BaseParameter::empty};
    std::atomic<float> lfo3Dest2Index{0};
    std::atomic<bool> needsToResetSeq{false};
    std::atomic<bool> isLFO1SnapbackEnabled{false};
    std::atomic<bool> isLFO2SnapbackEnabled{false};
    std::atomic<bool> isLFO3SnapbackEnabled{false};
    std::atomic<bool> isLFO1HertzEnabled{false};
    std::atomic<bool> isLFO2HertzEnabled{false};
    std::atomic<bool> isLFO3HertzEnabled{false};
    std::atomic<LFOMode> lfo3Mode{LFOMode::Loop};
    std::atomic<bool> isTempoSyncd{false};
    std::atomic<float> layer1RetroMode{1};
    std::atomic<float> layer2RetroMode{1};
    std::shared_ptr<Tunings> tunings;
    std::vector<BaseParameter> lfoDestinations;
};

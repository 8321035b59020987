/*
 * Builds the instrument's signal graph in four steps that rely on each other: create the nodes,
 * connect them, set their starting values, start the level tracker. Effects are created without
 * inputs, connected with >>, and only then given settings, several of which replace what was
 * passed at creation. The distortion mixer and the recorder come after the first step, since both
 * are made from nodes that must exist already. The LFO destination table stands apart: it fixes
 * which parameter an index means.
 */
#include "Kestrix/Audio/HalvorInstrument.hpp"

#include "Kestrix/Audio/AudioRecorder.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/SmashLimiterNoParameter.hpp"
#include "Kestrix/Audio/Tunings.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Analysis/AmplitudeTracker/TWAmplitudeTracker.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/CostelloReverb/TWCostelloReverb.hpp"
#include "Tonewright/Common/Nodes/Mixing/Booster/TWBooster.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"

const std::array<BaseParameter, HalvorInstrument::lfoDestinationCount>& HalvorInstrument::lfoDestinationList() {
    using P = BaseParameter;
    // An entry's position is its meaning as an LFO destination: index 0 is empty, 1 is cutoff, 4
    // is resonance. Inserting an entry shifts the destinations behind it. Keep the count equal to
    // lfoDestinationCount: too many entries fail to compile, while too few compile and leave
    // value-initialized ones at the end.
    static const std::array<BaseParameter, lfoDestinationCount> list{
        P::empty,          P::cutoff,           P::layer1PWM,       P::fmPitch,         P::resonance,
        P::attack,         P::arpInterval,      P::arpOctave,       P::autopanDepth,    P::autopanRate,
        P::bandPassWidth,  P::chorusDepth,      P::chorusMix,       P::chorusRate,      P::crushAmount,
        P::crushBitRate,   P::crushMix,         P::decay,           P::delayFeedback,   P::delayMix,
        P::delayTime,      P::distortionAmount, P::distortionMix,   P::filterAttack,    P::filterDecay,
        P::filterRelease,  P::filterStrength,   P::filterSustain,   P::filterTracking,  P::flangerDepth,
        P::flangerRate,    P::fmDropTime,       P::globalBend,      P::glideTime,       P::highPassRez,
        P::layer1Bend,     P::layer1Detune,     P::layer1Pan,       P::layer1Semi,      P::layer1Volume,
        P::layer2Bend,     P::layer2Detune,     P::layer2Pan,       P::layer2PWM,       P::layer2Semi,
        P::layer2Volume,   P::layerMix,         P::lfo1Amount,      P::lfo1Rate,        P::lfo2Amount,
        P::lfo2Rate,       P::lfo3Amount,       P::lfo3Rate,        P::limiterAmount,   P::mainVolume,
        P::noiseVolume,    P::release,          P::ringModDepth,    P::ringModMix,      P::seqDivision,
        P::seqGate,        P::seqTotalSteps,    P::sustain,         P::tremoloDepth,    P::tremoloRate,
        P::unisonDetune,   P::unisonStereo,     P::verbLoCut,       P::verbSize,        P::verbMix,
        P::voiceVibratoDepth, P::voiceVibratoRate,
    };
    return list;
}

HalvorInstrument::HalvorInstrument() {
    // 1. The nodes, in field order, with their initializers' arguments.
    uid = platform::makeUUID();
    core = CoreGeneratorBank::make();
    crusher = BitCrusher::make(nullptr, 0.5, 0, 1);
    crusherBooster = TWBooster::make(nullptr, 1);
    autopan = TempoAutoPanner::make(nullptr, 10, 1, std::make_shared<TWTable>(TWTableType::positiveSine, 0.0f, 4096));
    distortion = DistortionAmp::make();
    phaser = TempoPhaser::make();
    phaserMixer = TWDryWetMixer::make();
    reverbInputBypass = TWMixer::make();
    reverbOutputAmplifier = TWMixer::make();
    reverb = TWCostelloReverb::make();
    reverbHiPass = TWHighPassFilter::make(nullptr, 6900, 0);
    reverbMixer = TWMixer::make();
    verbLimiter = TWPeakLimiter::make(nullptr, 0.012, 0.024, 0);
    chorus = TempoChorus::make();
    flanger = TempoFlanger::make();
    delay = TempoDelay::make();
    seq = std::make_shared<PirrowSequencer>();
    // The callback is empty, so whatever the tracker reports through it has no effect here.
    ampTracker = TWAmplitudeTracker::make(nullptr, 10, 1, [](bool) {});
    limiter = std::make_shared<SmashLimiterNoParameter>();
    masterAttenuator = TWMixer::make();
    masterAmplifier = TWBooster::make(nullptr, 1);
    finalDCBlock = TWDCBlock::make();
    lfoData = std::make_shared<LFOData>();
    const auto& destinations = lfoDestinationList();
    lfoDestinations.assign(destinations.begin(), destinations.end());

    // 2. The chain.
    const auto& masterLimiter = limiter->limiter;
    core->tremolo() >> crusher;
    crusher >> crusherBooster;
    crusherBooster >> distortion;
    // Made here and not in step 1 because it needs both sources: crusherBooster as the dry side
    // and distortion as the wet one. Balance 0 passes only the dry side.
    distortionMixer = TWDryWetMixer::makeWithDry(crusherBooster, distortion, 0);
    distortionMixer >> autopan;
    autopan >> chorus;
    chorus >> flanger;
    flanger >> delay;
    delay >> reverbInputBypass;
    reverbInputBypass >> reverbHiPass;
    reverbHiPass >> reverb;
    reverb >> verbLimiter;
    verbLimiter >> reverbOutputAmplifier;
    // The delay's second connection: this direct path meets the reverb return at the limiter,
    // which therefore acts on both. Keep it ahead of the return, as it is the limiter's input 0.
    delay >> masterLimiter;
    reverbOutputAmplifier >> masterLimiter;
    masterLimiter >> masterAttenuator;
    masterAttenuator >> ampTracker;
    ampTracker >> finalDCBlock;

    // 3. The starting settings, the recorder first.
    audioRecorder = AudioRecorder::make(finalDCBlock);
    core->setPitchADSRSemitones(0);
    // The bank's setters and these loops share the work: semitones, decay and release go through
    // the bank, attack and sustain to each sampler.
    for (const auto& sampler : core->samplers()) sampler->setPitchAttackDuration(0);
    core->setPitchDecayDuration(0);
    for (const auto& sampler : core->samplers()) sampler->setPitchSustainLevel(0);
    core->setPitchReleaseDuration(0);
    // 0.5 denormalized into 0…1.5, linearly.
    const double masterVolume = 0.75;
    for (const auto& sampler : {core->sampler1(), core->oscSampler1(), core->oscSampler2(), core->sampler2()}) {
        sampler->setMasterVolume(masterVolume);
    }
    for (const auto& sampler : core->samplers()) {
        sampler->setFilterEnable(true);
        sampler->setIsLegato(true);
        sampler->setIsMonophonic(false);
        sampler->setIsVintageFilterADSR(true);
        sampler->setIsGlideOn(true);
    }
    core->oscSampler1()->setIsOSC(true);
    core->oscSampler2()->setIsOSC(true);
    core->noiseOsc()->setFilterEnable(true);
    // Unlike the samplers above, the noise generator starts with legato off.
    core->noiseOsc()->setIsLegato(false);
    core->noiseOsc()->setIsVintageFilterADSR(true);
    core->noiseOsc()->setIsGlideOn(true);
    core->tremolo()->setFrequency(3);
    core->tremolo()->setDepth(0);
    crusher->setRounding(0);
    // Replaces the 0.5 given at creation; with the mix also going from 1 to 0, the crusher starts
    // out of the sound.
    crusher->setDecimation(0);
    crusher->setMix(0);
    // This gain feeds the distortion and the dry side of distortionMixer alike, so it applies
    // whether or not the distortion is heard.
    crusherBooster->setGain(2);
    distortionMixer->setBalance(0);
    distortion->stop(); // mixed in by none of its output until it is switched on
    chorus->stop();
    delay->setDryWetMix(0);
    delay->setFeedback(0.5);
    delay->setTime(0.3);
    delay->setPingPong(true);
    flanger->setDryWetMix(0);
    autopan->setDepth(0);
    autopan->setFrequency(0.25);
    masterAttenuator->mixerAU()->setOutputVolumeRampDuration(masterVolumeRampDuration);
    // Both sides glide for the same time, so one fades out while the other fades in; unequal times
    // would let the level dip or swell on a balance change.
    distortionMixer->input1Attenuator()->mixerAU()->setOutputVolumeRampDuration(distortionMixRampDuration);
    distortionMixer->input2Attentuator()->mixerAU()->setOutputVolumeRampDuration(distortionMixRampDuration);
    masterAmplifier->setGain(1);
    phaser->setNotchFrequency(1.1);
    phaser->setDepth(1);
    // This limiter sits on the reverb branch only, so its gain and timing leave the direct path
    // from the delay untouched.
    verbLimiter->setAttackDuration(0.001);
    verbLimiter->setDecayDuration(0.01);
    verbLimiter->setPreGain(3);
    tunings = std::make_shared<Tunings>();

    // 4.
    ampTracker->start();
}

// Members are released in reverse order of declaration; as the nodes are held by shared pointers,
// one still held elsewhere outlives the instrument.
HalvorInstrument::~HalvorInstrument() = default;

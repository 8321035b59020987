// The tree's value provider and string-from-value callback: values read from the sound engine,
// except for a parameter an LFO moves, which answers the base value the LFO moves it around.
//
// The provider runs on whatever thread reads a parameter, the render thread included: it reads
// atomics and node settings only, allocates nothing, takes no lock and throws nothing.

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/SmashLimiterNoParameter.hpp"
#include "Kestrix/Audio/Unison.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/CostelloReverb/TWCostelloReverb.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"

namespace conductor_tree_values {

/// Controls whose parameter is recognised by its identifier rather than by the object itself.
constexpr bool matchesByIdentifier(BaseParameter parameter) {
    // For these parameters treeValue accepts any object that carries the same identifier; for the
    // others it insists on the very object the control holds. Moving a parameter between the
    // groups changes which callers get a value and which get 0.
    switch (parameter.value()) {
    case BaseParameter::unisonType:
    case BaseParameter::arpType:
    case BaseParameter::arpInterval:
    case BaseParameter::arpOctave:
    case BaseParameter::fmDropTime:
    case BaseParameter::fmPitch:
    case BaseParameter::fmDestination:
    case BaseParameter::modwheelDestination:
        return true;
    default:
        return false;
    }
}

// Gives exactly 0 or 1, which matters to code that compares a switch for equality, as the A1
// oscillator map does with the mode.
double flag(bool on) { return on ? 1.0 : 0.0; }

/// The answer as a float; one that is not finite or lies beyond a float's range gives 0.
float finiteFloat(double value) {
    // The range is tested before the cast because converting a double beyond a float's range is
    // undefined behaviour. The finite test also catches NaN.
    return std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max() ? static_cast<float>(value)
                                                                                         : 0.0f;
}

/// The value as "%.<decimals>f" would print it in the C locale.
std::string fixed(double value, int decimals) {
    // 309 integer digits for the largest double, a sign, a point and the decimals.
    std::array<char, 352> buffer{};
    // std::to_chars ignores the locale, so the decimal separator is a point on every system. It
    // writes no terminating null, hence the string is built up to result.ptr.
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    // An empty string is the answer when the text doesn't fit the buffer. The two or three
    // decimals asked for in treeValueText stay well within it.
    if (result.ec != std::errc()) return {};
    return std::string(buffer.data(), result.ptr);
}

} // namespace conductor_tree_values

// Answers in stages: resolve the address, check that the parameter belongs to this conductor,
// prefer an LFO's base value, then read the engine through two switches. The first switch covers
// values that still need normalising, the second those that are handed out as they are. Each early
// exit for an unknown or foreign parameter answers 0.
float Conductor::treeValue(const platform::Parameter& parameter) const {
    namespace tv = conductor_tree_values;
    // Only an address that maps to a known parameter goes on, and its raw value then serves as the
    // index into controlByAddress_. The table must therefore have a slot for each raw value that
    // fromAddress can return.
    const std::optional<BaseParameter> base = BaseParameter::fromAddress(parameter.address());
    if (!base) return 0;
    const InstrumentParameter* control = controlByAddress_[static_cast<std::size_t>(base->rawValue())];
    // An address may be known and still have no control in the table; that case answers 0 too.
    if (control == nullptr) return 0;
    // The address alone isn't enough, as a parameter from elsewhere could carry the same one.
    // Comparing pointers settles it for most parameters; the identifier comparison is kept for the
    // listed few.
    const bool matches = tv::matchesByIdentifier(*base) ? control->param()->identifier() == parameter.identifier()
                                                        : control->param().get() == &parameter;
    if (!matches) return 0;
    // An LFO moves the sound around the base value; the value itself stays the base.
    if (const std::optional<float> lfoBase = lfoBaseValueOf(*base)) return *lfoBase;

    // From here on the value comes from the engine itself, because no LFO base applied. These are
    // plain references into objects the conductor holds; they take no ownership and are valid for
    // this call only.
    const HalvorInstrument& graph = *instrument;
    const CoreGeneratorBank& bank = *graph.core;
    const PirrowSequencer& seq = *graph.seq;
    const LFOData& lfo = *graph.lfoData;
    // The getter returns its shared_ptr by reference, so dereferencing it here doesn't touch the
    // reference count on a render thread.
    const TWSampler& sampler1 = *bank.sampler1();
    const TWSampler& sampler2 = *bank.sampler2();
    // Relaxed order is enough because each answer rests on a single stored value. Nothing here
    // needs two atomics to be seen in step with each other, and a reader may get a value just
    // before or just after a change.
    constexpr auto relaxed = std::memory_order_relaxed;

    // Normalised answers carry the plain value through the control's own range and taper; stored
    // and switch answers are the number itself.
    bool normalise = true;
    // Zero is also the final answer for a parameter that neither switch gives a source.
    double answer = 0;
    switch (base->value()) {
    // normalised
    case BaseParameter::mainVolume: answer = graph.masterAttenuator->volume(); break;
    // Layer levels come from the layer mixers, whereas the noise level below is the noise
    // sampler's own master volume.
    case BaseParameter::layer1Volume: answer = bank.layer1Mixer()->volume(); break;
    case BaseParameter::layer2Volume: answer = bank.layer2Mixer()->volume(); break;
    case BaseParameter::noiseVolume: answer = bank.noiseOsc()->masterVolume(); break;
    case BaseParameter::layerMix: answer = bank.oscBalancer()->balance(); break;
    // The filter and its envelope are read from sampler1 alone, which speaks for both layers. A
    // change that reached only sampler2 would not show in the tree.
    case BaseParameter::filterCutoff: answer = sampler1.filterCutoff(); break;
    case BaseParameter::filterRez: answer = sampler1.filterResonance(); break;
    case BaseParameter::filterAttack: answer = sampler1.filterAttackDuration(); break;
    case BaseParameter::filterDecay: answer = sampler1.filterDecayDuration(); break;
    case BaseParameter::filterSustain: answer = sampler1.filterSustainLevel(); break;
    case BaseParameter::filterRelease: answer = sampler1.filterReleaseDuration(); break;
    case BaseParameter::filterVelocity: answer = sampler1.filterEnvelopeVelocityScaling(); break;
    // The reverb switch has no flag of its own here: it is read as the volume of the bypass node.
    // In the same way, phaserEnable reads a mixer balance and flangerEnable a dry/wet mix, so a
    // level between the ends shows as a value between the ends.
    case BaseParameter::verbEnable: answer = graph.reverbInputBypass->volume(); break;
    case BaseParameter::verbMix: answer = graph.reverbOutputAmplifier->volume(); break;
    case BaseParameter::verbSize: answer = graph.reverb->feedback(); break;
    case BaseParameter::verbLoCut: answer = graph.reverbHiPass->cutoffFrequency(); break;
    case BaseParameter::crushAmount: answer = graph.crusher->decimation(); break;
    // The depth answered here is the ring modulator's second frequency, carried through the
    // control's range.
    case BaseParameter::ringModDepth: answer = bank.ringModulator()->frequency2(); break;
    case BaseParameter::unisonDetune: answer = bank.unisonEffect()->detuneCents.load(); break;
    case BaseParameter::unisonStereo: answer = bank.unisonEffect()->stereoAmount.load(); break;
    // Enumerated choices answer with their raw value, which is then normalised like any other
    // number. Renumbering an enumeration would shift what the tree reports.
    case BaseParameter::unisonType: answer = bank.unisonEffect()->unisonType.load().rawValue(); break;
    case BaseParameter::arpType: answer = seq.arpType(); break;
    case BaseParameter::arpInterval: answer = seq.arpInterval(); break;
    case BaseParameter::arpOctave: answer = seq.arpOctave(); break;
    case BaseParameter::fmDestination: answer = bank.fmDestination(); break;
    case BaseParameter::phaserEnable: answer = graph.phaserMixer->balance(); break;
    case BaseParameter::phaserFeedback: answer = graph.phaser->feedback(); break;
    case BaseParameter::autopanDepth: answer = graph.autopan->depth(); break;
    case BaseParameter::modwheelDestination: answer = modwheelDest_.load(relaxed).rawValue(); break;
    case BaseParameter::tremoloDepth: answer = bank.tremolo()->depth(); break;
    case BaseParameter::voiceVibratoDepth: answer = bank.voiceVibratoDepth(); break;
    case BaseParameter::limiterAmount: answer = graph.limiter->normalizedPreGain(); break;
    case BaseParameter::delayFeedback: answer = graph.delay->feedback(); break;
    // Mono, legato and glide time follow sampler1 only, like the filter above.
    case BaseParameter::monoEnable: answer = tv::flag(sampler1.isMonophonic()); break;
    case BaseParameter::legatoEnable: answer = tv::flag(sampler1.isLegato()); break;
    case BaseParameter::glideTime: answer = sampler1.glideRate(); break;
    // The link switches are stored booleans that convert to 0 or 1 and are then normalised, unlike
    // the switches in the second group, which skip that step.
    case BaseParameter::adsrLinkEnable: answer = graph.isADSRLinkEnabled.load(relaxed); break;
    case BaseParameter::adsrFilterLinkEnable: answer = graph.isADSRFilterLinkEnabled.load(relaxed); break;
    case BaseParameter::filterLinkEnable: answer = graph.isFilterLinkEnabled.load(relaxed); break;
    case BaseParameter::attack: answer = sampler1.attackDuration(); break;
    case BaseParameter::decay: answer = sampler1.decayDuration(); break;
    case BaseParameter::sustain: answer = sampler1.sustainLevel(); break;
    // The stored release, not the short one the sequencer's gate puts on the voices.
    case BaseParameter::release: answer = bank.layer1TempRelease(); break;
    // The second layer's envelope has its own parameters and is read from sampler2. Its release
    // again comes from the bank's stored value, for the same reason as layer 1's.
    case BaseParameter::attack2: answer = sampler2.attackDuration(); break;
    case BaseParameter::decay2: answer = sampler2.decayDuration(); break;
    case BaseParameter::sustain2: answer = sampler2.sustainLevel(); break;
    case BaseParameter::release2: answer = bank.layer2TempRelease(); break;
    case BaseParameter::layer1Detune: answer = bank.sampler1Detune(); break;
    case BaseParameter::layer2Detune: answer = bank.sampler2Detune(); break;
    case BaseParameter::layer1Semi: answer = bank.sampler1SemitoneOffset(); break;
    case BaseParameter::layer2Semi: answer = bank.sampler2SemitoneOffset(); break;
    case BaseParameter::layer1Pan: answer = bank.layer1Mixer()->pan(); break;
    case BaseParameter::layer2Pan: answer = bank.layer2Mixer()->pan(); break;
    case BaseParameter::layer1PWM: answer = bank.twPWMOsc1()->pulseWidth(); break;
    case BaseParameter::layer2PWM: answer = bank.twPWMOsc2()->pulseWidth(); break;
    case BaseParameter::layer1Waveform: answer = bank.osc1Wave().rawValue(); break;
    case BaseParameter::layer2Waveform: answer = bank.osc2Wave().rawValue(); break;
    case BaseParameter::layer1FilterType: answer = bank.layer1FilterType().rawValue(); break;
    case BaseParameter::chorusDepth: answer = graph.chorus->depth(); break;
    case BaseParameter::chorusMix: answer = graph.chorus->dryWetMix(); break;
    case BaseParameter::flangerEnable: answer = graph.flanger->dryWetMix(); break;
    case BaseParameter::flangerDepth: answer = graph.flanger->depth(); break;
    case BaseParameter::seqGate: answer = seq.gate(); break;
    case BaseParameter::seqDivision: answer = seq.division(); break;
    case BaseParameter::seqTotalSteps: answer = seq.steps(); break;
    case BaseParameter::seqDestination: answer = seq.destination(); break;
    case BaseParameter::lfo1Waveform: answer = lfo.lfo1Waveform.load(relaxed); break;
    case BaseParameter::lfo2Waveform: answer = lfo.lfo2Waveform.load(relaxed); break;
    case BaseParameter::lfo3Waveform: answer = lfo.lfo3Waveform.load(relaxed); break;
    // These are the base values as parameters in their own right. They are separate from the
    // lfoBaseValueOf check above, which answers for the destination that an LFO is moving.
    case BaseParameter::lfo1Dest1BaseValue: answer = graph.lfo1Dest1BaseValue.load(relaxed); break;
    case BaseParameter::lfo1Dest2BaseValue: answer = graph.lfo1Dest2BaseValue.load(relaxed); break;
    case BaseParameter::lfo2Dest1BaseValue: answer = graph.lfo2Dest1BaseValue.load(relaxed); break;
    case BaseParameter::lfo2Dest2BaseValue: answer = graph.lfo2Dest2BaseValue.load(relaxed); break;
    case BaseParameter::lfo3Dest1BaseValue: answer = graph.lfo3Dest1BaseValue.load(relaxed); break;
    case BaseParameter::lfo3Dest2BaseValue: answer = graph.lfo3Dest2BaseValue.load(relaxed); break;
    case BaseParameter::lfo1Mode: answer = graph.lfo1Mode.load(relaxed).rawValue(); break;
    case BaseParameter::lfo2Mode: answer = graph.lfo2Mode.load(relaxed).rawValue(); break;
    case BaseParameter::lfo3Mode: answer = graph.lfo3Mode.load(relaxed).rawValue(); break;
    case BaseParameter::globalBend: answer = bank.globalBendTuning(); break;
    case BaseParameter::layer1Bend: answer = bank.layer1BendTuning(); break;
    case BaseParameter::layer2Bend: answer = bank.layer2BendTuning(); break;
    case BaseParameter::phaserNotch:
        // The control runs opposite to the notch width: a width that normalises to 0.25 is
        // answered as 0.75.
        answer = 1.0 - static_cast<double>(base->normalized(graph.phaser->notchWidth()));
        // The value is already normalised, so a second pass at the end would distort it. The
        // second switch has no case for this parameter and leaves the answer alone.
        normalise = false;
        break;
    default:
        // Whatever the first switch doesn't name is taken as a stored value or a switch, unless it
        // falls in one of the two step ranges tested next.
        normalise = false;
        // The sixteen raw values must follow one another without a gap, since the subtraction
        // yields the step index: the first address gives step 0 and the last gives step 15.
        if (base->rawValue() >= BaseParameter::seqStep1Offset && base->rawValue() <= BaseParameter::seqStep16Offset) {
            answer = seq.stepOffset(base->rawValue() - BaseParameter::seqStep1Offset);
            // Restoring the flag sends the step through the normalising path and skips the second
            // switch.
            normalise = true;
        } else if (base->rawValue() >= BaseParameter::seqStep1Toggle &&
                   base->rawValue() <= BaseParameter::seqStep16Toggle) {
            // The step's on/off state converts to 0 or 1 before it is normalised. The toggles
            // depend on the same unbroken numbering as the offsets.
            answer = seq.isStepOn(base->rawValue() - BaseParameter::seqStep1Toggle);
            normalise = true;
        }
        break;
    }

    // Values in this group leave as they are stored, without range or taper. A new parameter
    // belongs here only if its stored number is already what the tree should show.
    if (!normalise) {
        switch (base->value()) {
        // stored
        case BaseParameter::layer1RetroMode: answer = graph.layer1RetroMode.load(relaxed); break;
        case BaseParameter::layer2RetroMode: answer = graph.layer2RetroMode.load(relaxed); break;
        // Key limits go out as plain note numbers: a stored 36 is answered as 36, not as a
        // position between 0 and 1.
        case BaseParameter::layer1LowNote: answer = bank.layer1LowNote(); break;
        case BaseParameter::layer1HighNote: answer = bank.layer1HighNote(); break;
        case BaseParameter::layer2LowNote: answer = bank.layer2LowNote(); break;
        case BaseParameter::layer2HighNote: answer = bank.layer2HighNote(); break;
        // The knob position is kept beside the engine setting and returned directly, so it needn't
        // be worked back from the resulting sound. This is why cutoff is read here while
        // filterCutoff above normalises the sampler's actual frequency.
        case BaseParameter::cutoff: answer = bank.cutoffKnobPosition(); break;
        case BaseParameter::resonance: answer = bank.rezKnobPosition(); break;
        case BaseParameter::filterTracking: answer = bank.filterKeyTrackKnobPosition(); break;
        case BaseParameter::filterStrength: answer = bank.filterEGKnobPosition(); break;
        // The effects store their knob positions in the nodes themselves, and an effect with a
        // separate mix knob keeps two of them.
        case BaseParameter::crushMix: answer = graph.crusher->mixKnobPosition.load(relaxed); break;
        case BaseParameter::crushBitRate: answer = graph.crusher->knobPosition.load(relaxed); break;
        case BaseParameter::distortionAmount: answer = graph.distortion->knobPosition.load(relaxed); break;
        case BaseParameter::distortionMix: answer = graph.distortion->mixKnobPosition.load(relaxed); break;
        case BaseParameter::ringModMix: answer = bank.ringModulator()->knobPosition.load(relaxed); break;
        case BaseParameter::fmDropTime: answer = bank.fmDropKnobPosition(); break;
        case BaseParameter::fmPitch: answer = bank.fmPitchKnobPosition(); break;
        case BaseParameter::phaserSpeed: answer = graph.phaser->knobPosition.load(relaxed); break;
        case BaseParameter::autopanRate: answer = graph.autopan->knobPosition.load(relaxed); break;
        case BaseParameter::tremoloRate: answer = bank.tremolo()->knobPosition.load(relaxed); break;
        case BaseParameter::voiceVibratoRate: answer = bank.vibratoRateKnobPosition(); break;
        case BaseParameter::delayTime: answer = graph.delay->knobPosition.load(relaxed); break;
        case BaseParameter::delayMix: answer = graph.delay->mixKnobPosition.load(relaxed); break;
        case BaseParameter::glideEnable: answer = bank.isGlideOn(); break;
        case BaseParameter::chorusRate: answer = graph.chorus->knobPosition.load(relaxed); break;
        case BaseParameter::flangerRate: answer = graph.flanger->knobPosition.load(relaxed); break;
        // LFO rates and amounts live in the shared LFO data, while the destinations below are kept
        // in the instrument as indexes.
        case BaseParameter::lfo1Rate: answer = lfo.lfo1RateKnobPosition.load(relaxed); break;
        case BaseParameter::lfo2Rate: answer = lfo.lfo2RateKnobPosition.load(relaxed); break;
        case BaseParameter::lfo3Rate: answer = lfo.lfo3RateKnobPosition.load(relaxed); break;
        case BaseParameter::lfo1Amount: answer = lfo.lfo1Amount.load(relaxed); break;
        case BaseParameter::lfo2Amount: answer = lfo.lfo2Amount.load(relaxed); break;
        case BaseParameter::lfo3Amount: answer = lfo.lfo3Amount.load(relaxed); break;
        case BaseParameter::lfo1Dest1Param: answer = graph.lfo1Dest1Index.load(relaxed); break;
        case BaseParameter::lfo1Dest2Param: answer = graph.lfo1Dest2Index.load(relaxed); break;
        case BaseParameter::lfo2Dest1Param: answer = graph.lfo2Dest1Index.load(relaxed); break;
        case BaseParameter::lfo2Dest2Param: answer = graph.lfo2Dest2Index.load(relaxed); break;
        case BaseParameter::lfo3Dest1Param: answer = graph.lfo3Dest1Index.load(relaxed); break;
        case BaseParameter::lfo3Dest2Param: answer = graph.lfo3Dest2Index.load(relaxed); break;
        // The id is answered unscaled, matching pickLayerSound, which writes a definition's id
        // straight into this control. A float holds whole numbers exactly up to 16,777,216, so
        // ordinary ids survive the round trip.
        case BaseParameter::layer1Sound: answer = static_cast<double>(bank.layer1SoundID()); break;
        case BaseParameter::layer2Sound: answer = static_cast<double>(bank.layer2SoundID()); break;
        case BaseParameter::pad1Destination: answer = pad1Type.load(relaxed).rawValue(); break;
        case BaseParameter::pad2Destination: answer = pad2Type.load(relaxed).rawValue(); break;
        // switches
        case BaseParameter::layer1OscMode: answer = tv::flag(!bank.layer1OscMode()); break;
        // The bank's flag is inverted for both layers: true in the bank reads as 0 in the tree.
        // Whatever sets the mode has to apply the same inversion, or a value would read back as
        // its opposite.
        case BaseParameter::layer2OscMode: answer = tv::flag(!bank.layer2OscMode()); break;
        case BaseParameter::filterEnable: answer = tv::flag(bank.isSamplerFilterOn()); break;
        case BaseParameter::filter303Enable: answer = tv::flag(bank.is303Mode()); break;
        case BaseParameter::crushEnable: answer = tv::flag(graph.crusher->isOn.load(relaxed)); break;
        case BaseParameter::distortionEnable: answer = tv::flag(graph.distortion->isOn.load(relaxed)); break;
        case BaseParameter::delayEnable: answer = tv::flag(graph.delay->isOn.load(relaxed)); break;
        case BaseParameter::ringModEnable: answer = tv::flag(bank.ringModulator()->isOn.load(relaxed)); break;
        case BaseParameter::unisonEnable: answer = tv::flag(bank.unisonEffect()->isOn.load()); break;
        case BaseParameter::fmModeEnable: answer = tv::flag(bank.isFMMode()); break;
        // The chorus counts as on while its node is started, whereas the crusher, distortion and
        // delay each keep an isOn flag.
        case BaseParameter::chorusEnable: answer = tv::flag(graph.chorus->isStarted()); break;
        case BaseParameter::arpEnable: answer = tv::flag(seq.isArpModeOn()); break;
        case BaseParameter::seqEnable: answer = tv::flag(seq.isSeqModeOn()); break;
        case BaseParameter::tempoSyncEnable: answer = tv::flag(graph.isTempoSyncd.load(relaxed)); break;
        case BaseParameter::lfo1HzEnable: answer = tv::flag(graph.isLFO1HertzEnabled.load(relaxed)); break;
        case BaseParameter::lfo2HzEnable: answer = tv::flag(graph.isLFO2HertzEnabled.load(relaxed)); break;
        case BaseParameter::lfo3HzEnable: answer = tv::flag(graph.isLFO3HertzEnabled.load(relaxed)); break;
        // The name without a number belongs to LFO 1; the next two cases are LFO 2 and LFO 3.
        case BaseParameter::lfoSnapbackEnable: answer = tv::flag(graph.isLFO1SnapbackEnabled.load(relaxed)); break;
        case BaseParameter::lfo2SnapbackEnable: answer = tv::flag(graph.isLFO2SnapbackEnabled.load(relaxed)); break;
        case BaseParameter::lfo3SnapbackEnable: answer = tv::flag(graph.isLFO3SnapbackEnabled.load(relaxed)); break;
        // This reports whether the LFO is switched on, and loadPreset relies on those switches
        // arriving after the other values.
        case BaseParameter::lfo1Enable: answer = tv::flag(lfo.isLFO1Enabled.load(relaxed)); break;
        case BaseParameter::lfo2Enable: answer = tv::flag(lfo.isLFO2Enabled.load(relaxed)); break;
        case BaseParameter::lfo3Enable: answer = tv::flag(lfo.isLFO3Enabled.load(relaxed)); break;
        // phaserNotch (computed above); stereoWiden, and cutoff2 and resonance2 which have no source
        default: break;
        }
    }

    // Engine state that is not finite (or beyond a float) answers 0: hosts and panels always get a number.
    return tv::finiteFloat(normalise ? static_cast<double>(base->normalized(answer)) : answer);
}

// Formats the value it is given and never reads the engine. It returns a std::string, which may
// allocate, so the provider's rule against allocation doesn't cover it.
std::string Conductor::treeValueText(const platform::Parameter& parameter, std::optional<float> value) const {
    namespace tv = conductor_tree_values;
    // Without a value the text is a fixed zero; the parameter's current value isn't looked up.
    if (!value) return "0.000";
    if (const std::optional<BaseParameter> base = BaseParameter::fromAddress(parameter.address())) {
        // A known parameter is shown in its own units with two decimals, after plainValue has
        // converted the tree value. This is the reverse direction of the normalising in treeValue.
        return tv::fixed(base->plainValue(*value), 2);
    }
    // An unknown address has no range to convert with, so the raw number is printed with three
    // decimals: 0.5 becomes "0.500".
    return tv::fixed(*value, 3);
}

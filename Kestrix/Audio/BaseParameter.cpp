/*
 * Describes every synthesizer parameter by one table row and derives ranges, defaults, conversions
 * and display texts from it. A parameter's numeric value is its row index, so the table and the
 * enumeration must keep the same order. Controls work with a normalized position, which plainValue
 * turns into the parameter's own unit and normalized turns back, both using the row's range and
 * taper. valueText first maps the parameter to a text rule and then formats either the position or
 * the plain value. The tables are constant, so no call depends on an earlier one.
 */
#include "Kestrix/Audio/BaseParameter.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "Kestrix/Audio/MusicalDivision.hpp"
#include "Kestrix/Audio/NumericTextHelpers.hpp"

namespace {

// One parameter's fixed data. The views point at string literals, so they stay valid for the whole
// run and can be handed out without copying.
struct ParameterRow {
    // Need not match the enumerator: mainVolume has the key "volumeControl" and voiceVibratoDepth
    // has "vibratoSemitones". Code that looks a parameter up by text must use this spelling.
    std::string_view key;
    std::string_view displayName;
    // Lower and upper are in plain units, the ones the text shows, such as 50 to 20000 for the
    // cutoff, and not in positions.
    double lower;
    double upper;
    // Handed to both conversions. The two directions must use the same number, or a value would
    // not return to the position it came from.
    double taper;
    // Makes plainValue round to a whole number, for switches and whole steps. A choice parameter
    // without it, such as arpType, keeps its fraction and is cut to a whole index only when its
    // text is made.
    bool rounded;
    // Read in one of two ways, depending on the next field. Volume's 0.5 is a position, halfway
    // along the control, and not a volume of 0.5 within 0 to 1.5; the high note's 127 is a plain
    // value.
    double defaultValue;
    /// The default is a plain value, normalized at run time.
    bool defaultIsPlain;
};

// Rows are found by position alone, and the trailing comments name the enumerator each one belongs
// to. Inserting or moving a row without the same change in the enumeration shifts the data of the
// parameters after it. The compiler rejects surplus rows, but missing ones would be filled
// silently with empty texts and zeros.
constexpr std::array<ParameterRow, BaseParameter::caseCount> kParameterRows{{
    {"volumeControl", "Volume", 0.0, 1.5, 1.0, false, 0.5, false}, // mainVolume
    {"layer1Volume", "OSC 1 Volume", 0.0, 1.5, 1.0, false, 0.5, false}, // layer1Volume
    {"layer1OscMode", "OSC 1 Mode", 0.0, 1.0, 1.0, true, 0.0, false}, // layer1OscMode
    {"layer2Volume", "OSC 2 Volume", 0.0, 1.5, 1.0, false, 0.5, false}, // layer2Volume
    {"layer2OscMode", "OSC 2 Mode", 0.0, 1.0, 1.0, true, 0.0, false}, // layer2OscMode
    {"layer1Sound", "OSC 1 Waveform", 0.0, 10000.0, 1.0, true, 1.0, false}, // layer1Sound
    {"layer2Sound", "OSC 2 Waveform", 0.0, 10000.0, 1.0, true, 12.0, false}, // layer2Sound
    {"cutoffLayer1", "Cutoff", 50.0, 20000.0, 4.04, false, 1.0, false}, // cutoff
    {"resonanceLayer1", "Rez", 0.0, 0.99, 1.25, false, 0.0, false}, // resonance
    {"cutoffLayer2", "Cutoff L2", 50.0, 20000.0, 4.04, false, 1.0, false}, // cutoff2
    {"resonanceLayer2", "Rez L2", 0.0, 0.99, 1.25, false, 0.0, false}, // resonance2
    {"verbEnable", "Verb Enable", 0.0, 1.0, 1.0, true, 0.0, false}, // verbEnable
    {"verbSize", "Verb Size", 0.2, 1.0, 1.0, false, 0.6, false}, // verbSize
    {"verbLoCut", "Verb LoCut", 0.0, 800.0, 1.0, false, 0.0, false}, // verbLoCut
    {"verbMix", "Verb Mix", 0.0, 1.0, 1.0, false, 0.4, false}, // verbMix
    {"stereoWiden", "Stereo Widen", 0.0, 1.0, 1.0, true, 0.0, false}, // stereoWiden
    {"limiterAmount", "Limiter Amount", 0.0, 1.0, 1.0, false, 0.0, false}, // limiterAmount
    {"autopanRate", "Autopan Rate", 0.0, 1.0, 1.0, false, 0.0, false}, // autopanRate
    {"autopanDepth", "Autopan Depth", 0.0, 1.0, 1.0, false, 0.0, false}, // autopanDepth
    {"delayEnable", "Delay Enable", 0.0, 1.0, 1.0, true, 0.0, false}, // delayEnable
    {"delayTime", "Delay Time", 0.0, 2.0, 1.0, false, 0.3, false}, // delayTime
    {"delayFeedback", "Delay Feedback", 0.0, 0.99, 1.0, false, 0.5, false}, // delayFeedback
    {"delayMix", "Delay Mix", 0.0, 1.0, 1.5, false, 0.4, false}, // delayMix
    {"highPassRez", "Hi-Pass Rez", 0.0, 24.0, 1.0, false, 0.0, false}, // highPassRez
    {"bandPassWidth", "BandPass Width", 10.0, 1000.0, 1.0, false, 0.0, false}, // bandPassWidth
    {"freeFormHertz", "Hertz", 0.01, 16.0, 4.0, false, 0.0, false}, // freeFormHertz
    {"monoEnable", "Mono Mode", 0.0, 1.0, 1.0, true, 0.0, false}, // monoEnable
    {"legatoEnable", "Legato Enable", 0.0, 1.0, 1.0, true, 1.0, false}, // legatoEnable
    {"glideEnable", "Mono Glide", 0.0, 1.0, 1.0, true, 0.0, false}, // glideEnable
    {"glideTime", "Glide Time", 0.0, 0.5, 1.0, false, 0.0, false}, // glideTime
    {"attack", "Attack", 0.005, 8.0, 3.33, false, 0.002, false}, // attack
    {"decay", "Decay", 0.005, 8.0, 3.33, false, 0.01, false}, // decay
    {"sustain", "Sustain", 0.0, 1.0, 1.0, false, 1.0, false}, // sustain
    {"release", "Release", 0.01, 8.0, 2.02, false, 0.25, false}, // release
    {"chorusEnable", "Chorus", 0.0, 1.0, 1.0, true, 0.0, false}, // chorusEnable
    {"chorusRate", "Chorus Rate", 0.0, 1.0, 1.0, false, 0.1, false}, // chorusRate
    {"chorusDepth", "Chorus Depth", 0.0, 0.97, 1.0, false, 0.25, false}, // chorusDepth
    {"chorusMix", "Chorus Mix", 0.0, 1.0, 1.0, false, 0.5, false}, // chorusMix
    {"layer1LowNote", "OSC 1 LowNote", 0.0, 127.0, 1.0, false, 0.0, false}, // layer1LowNote
    {"layer1HighNote", "OSC 1 HighNote", 0.0, 127.0, 1.0, false, 127.0, true}, // layer1HighNote
    {"layer2LowNote", "OSC 2 LowNote", 0.0, 127.0, 1.0, false, 0.0, false}, // layer2LowNote
    {"layer2HighNote", "OSC 2 HighNote", 0.0, 127.0, 1.0, false, 127.0, true}, // layer2HighNote
    {"flangerEnable", "Flanger", 0.0, 1.0, 1.0, true, 0.0, false}, // flangerEnable
    {"flangerRate", "Flanger Rate", 0.0, 1.0, 1.0, false, 0.25, false}, // flangerRate
    {"flangerDepth", "Flanger Depth", 0.0, 1.0, 1.0, false, 0.25, false}, // flangerDepth
    {"ringMod", "RingMod", 0.0, 1.0, 1.0, true, 0.0, false}, // ringModEnable
    {"ringModDepth", "RingMod R2D2", 0.1, 7000.0, 2.0, false, 0.64, false}, // ringModDepth
    {"ringModMix", "RingMod Mix", 0.0, 1.0, 1.0, false, 0.5, false}, // ringModMix
    {"fmDrumMode", "Drum / FM", 0.0, 1.0, 1.0, true, 0.0, false}, // fmModeEnable
    {"fmModTime", "FM ModTime", 0.05, 12.0, 2.0, false, 0.3, false}, // fmDropTime
    {"fmModCents", "FM PitchMod", 0.01, 96.0, 1.5, false, 24.0, true}, // fmPitch
    {"fmDestination", "FM Dest", 0.0, 2.0, 1.0, false, 0.0, false}, // fmDestination
    {"unison", "Unison", 0.0, 1.0, 1.0, true, 0.0, false}, // unisonEnable
    {"unisonDetune", "Unison Detune", 0.0, 0.5, 3.03, false, 0.4, false}, // unisonDetune
    {"unisonStereo", "Unison Stereo", 0.0, 1.0, 1.0, false, 0.0, false}, // unisonStereo
    {"unisonType", "Unison Type", 0.0, 4.0, 1.0, false, 0.0, true}, // unisonType
    {"arpEnable", "Arp", 0.0, 1.0, 1.0, true, 0.0, false}, // arpEnable
    {"arpType", "Arp Type", 0.0, 4.0, 1.0, false, 0.0, true}, // arpType
    {"arpOctave", "Arp Range", 0.0, 3.0, 1.0, false, 1.0, true}, // arpOctave
    {"arpInterval", "Arp Interval", 0.0, 12.0, 1.0, false, 12.0, true}, // arpInterval
    {"oscSync", "Osc Sync", 0.0, 1.0, 1.0, true, 0.0, false}, // syncEnable
    {"phaserEnable", "Phaser", 0.0, 1.0, 1.0, true, 0.0, false}, // phaserEnable
    {"phaserSpeed", "Phaser Rate", 1.0, 200.0, 1.0, false, 0.0, false}, // phaserSpeed
    {"phaserFeedback", "Phaser Feedback", 0.0, 0.8, 1.0, false, 0.3, true}, // phaserFeedback
    {"phaserNotch", "Phaser Notch", 100.0, 3000.0, 1.0, false, 1000.0, true}, // phaserNotch
    {"layer1Semi", "OSC 1 Tune", -24.0, 24.0, 1.0, true, 0.5, false}, // layer1Semi
    {"layer2Semi", "OSC 2 Tune", -24.0, 24.0, 1.0, true, 0.5, false}, // layer2Semi
    {"layer1Detune", "OSC 1 FineTune", -0.5, 0.5, 1.0, false, 0.5, false}, // layer1Detune
    {"layer2Detune", "OSC 2 FineTune", -0.5, 0.5, 1.0, false, 0.5, false}, // layer2Detune
    {"layer1Pan", "OSC 1 Pan", -1.0, 1.0, 1.0, false, 0.5, false}, // layer1Pan
    {"layer2Pan", "OSC 2 Pan", -1.0, 1.0, 1.0, false, 0.5, false}, // layer2Pan
    {"layer1PWM", "OSC 1 PWM", 0.5, 0.99, 1.0, false, 0.5, false}, // layer1PWM
    {"layer2PWM", "OSC 2 PWM", 0.5, 0.99, 1.0, false, 0.5, false}, // layer2PWM
    {"layer1RetroMode", "OSC1 90s Mode", 0.0, 1.0, 1.0, true, 1.0, false}, // layer1RetroMode
    {"layer2RetroMode", "OSC2 90s Mode", 0.0, 1.0, 1.0, true, 1.0, false}, // layer2RetroMode
    {"layer1Waveform", "OSC 1 Shape", 0.0, 4.0, 1.0, false, 3.0, true}, // layer1Waveform
    {"layer2Waveform", "OSC 2 Shape", 0.0, 4.0, 1.0, false, 3.0, true}, // layer2Waveform
    {"layer1FilterType", "Filter", 0.0, 2.0, 1.0, false, 0.0, true}, // layer1FilterType
    {"layer2FilterType", "L2 Filter", 0.0, 2.0, 1.0, false, 0.0, true}, // layer2FilterType
    {"lfo1Enable", "LFO 1", 0.0, 1.0, 1.0, false, 0.0, false}, // lfo1Enable
    {"lfo1Rate", "LFO1 Rate", 0.0, 10.0, 1.0, false, 0.2, false}, // lfo1Rate
    {"lfo1Amount", "LFO1 Amount", 0.0, 1.0, 1.0, false, 0.5, false}, // lfo1Amount
    {"lfo1Waveform", "LFO1 Wave", 0.0, 4.0, 1.0, false, 0.0, false}, // lfo1Waveform
    {"lfo2Enable", "LFO 2", 0.0, 1.0, 1.0, false, 0.0, false}, // lfo2Enable
    {"lfo2Rate", "LFO2 Rate", 0.0, 10.0, 1.0, false, 0.0, false}, // lfo2Rate
    {"lfo2Amount", "LFO2 Amount", 0.0, 1.0, 1.0, false, 0.5, false}, // lfo2Amount
    {"lfo2Waveform", "LFO2 Wave", 0.0, 4.0, 1.0, false, 0.0, false}, // lfo2Waveform
    {"lfo3Enable", "LFO 3", 0.0, 1.0, 1.0, false, 0.0, false}, // lfo3Enable
    {"lfo3Rate", "LFO3 Rate", 0.0, 10.0, 1.0, false, 0.0, false}, // lfo3Rate
    {"lfo3Amount", "LFO3 Amount", 0.0, 1.0, 1.0, false, 0.5, false}, // lfo3Amount
    {"lfo3Waveform", "LFO3 Wave", 0.0, 4.0, 1.0, false, 0.0, false}, // lfo3Waveform
    {"tremoloDepth", "Tremolo Depth", 0.0, 1.0, 1.0, false, 0.0, false}, // tremoloDepth
    {"tremoloRate", "Tremolo Rate", 0.0, 1.0, 1.0, false, 0.0, false}, // tremoloRate
    {"vibratoSemitones", "Vibrato Semitones", 0.0, 12.0, 3.0, false, 0.0, false}, // voiceVibratoDepth
    {"vibratoRate", "Vibrato Rate", 0.0, 1.0, 1.0, false, 0.0, false}, // voiceVibratoRate
    {"crushEnable", "Lo-Fi Mode", 0.0, 1.0, 1.0, true, 0.0, false}, // crushEnable
    {"crushAmount", "Crush Amt", 0.0, 0.07, 1.0, false, 0.0, false}, // crushAmount
    {"crushBitRate", "Lo-Fi", 0.0, 5.0, 1.0, false, 0.0, false}, // crushBitRate
    {"crushMix", "Crush Mix", 0.0, 1.0, 1.5, false, 0.777, false}, // crushMix
    {"distortionEnable", "Distortion", 0.0, 1.0, 1.0, false, 0.0, false}, // distortionEnable
    {"distortionAmount", "Distortion Amp", 1.0, 2.75, 1.1, false, 0.5, false}, // distortionAmount
    {"distortionMix", "Distortion Mix", 0.0, 1.0, 1.0, false, 1.0, false}, // distortionMix
    {"layerMix", "OSC Mix", 0.0, 1.0, 1.0, false, 0.0, false}, // layerMix
    {"adsrLinkEnable", "ADSR Link", 0.0, 1.0, 1.0, true, 1.0, false}, // adsrLinkEnable
    {"adsrFilterLinkEnable", "Filter ADSR Link", 0.0, 1.0, 1.0, true, 0.0, false}, // adsrFilterLinkEnable
    {"filterLinkEnable", "Filter Link", 0.0, 1.0, 1.0, true, 1.0, false}, // filterLinkEnable
    {"isTempoSyncd", "Tempo Sync", 0.0, 1.0, 1.0, true, 1.0, false}, // tempoSyncEnable
    {"attack2", "Layer 2 Attack", 0.005, 8.0, 3.33, false, 0.002, false}, // attack2
    {"decay2", "Layer 2 Decay", 0.005, 8.0, 3.33, false, 0.01, false}, // decay2
    {"sustain2", "Layer 2 Sustain", 0.0, 1.0, 1.0, false, 1.0, false}, // sustain2
    {"release2", "Layer 2 Release", 0.01, 8.0, 2.02, false, 0.25, false}, // release2
    {"globalBend", "Global Bend", -24.0, 24.0, 1.0, false, 0.5, false}, // globalBend
    {"layer1Bend", "Osc 1 Bend", -12.0, 12.0, 1.0, false, 0.5, false}, // layer1Bend
    {"layer2Bend", "Osc 2 Bend", -12.0, 12.0, 1.0, false, 0.5, false}, // layer2Bend
    {"filterRezBoostEnable", "LP Rez Boost", 0.0, 1.0, 1.0, true, 0.0, false}, // filter303Enable
    {"filterEnable", "ADSR Filter Enable", 0.0, 1.0, 1.0, true, 1.0, false}, // filterEnable
    {"filterCutoff", "Harmonic Cutoff", 0.0, 10.0, 1.0, false, 0.0, false}, // filterCutoff
    {"filterRez", "Harmonic Filter Rez", 0.0, 20.0, 1.5, false, 0.1, false}, // filterRez
    {"filterTracking", "Filter KeyTracking", 0.0, 3.0, 1.0, false, 0.0, false}, // filterTracking
    {"filterAttack", "Filter Attack", 0.005, 8.0, 3.33, false, 0.0, false}, // filterAttack
    {"filterDecay", "Filter Decay", 0.005, 8.0, 3.33, false, 0.0, false}, // filterDecay
    {"filterSustain", "Filter Sustain", 0.0, 1.0, 3.33, false, 0.5, false}, // filterSustain
    {"filterRelease", "Filter Release", 0.01, 8.0, 2.02, false, 0.3, false}, // filterRelease
    {"filterStrength", "Filter ADSR Mod", 0.0, 1.0, 1.0, false, 0.0, false}, // filterStrength
    {"filterVelocity", "Filter VelocityScaling", 0.0, 1.5, 1.0, false, 0.0, false}, // filterVelocity
    {"seqEnable", "Sequencer", 0.0, 1.0, 1.0, true, 0.0, false}, // seqEnable
    {"seqDivision", "Arp/Seq Rate", 0.0, 1.0, 1.0, false, 0.72, false}, // seqDivision
    {"seqGate", "Arp/Seq Gate", 0.0, 1.0, 1.0, false, 0.5, false}, // seqGate
    {"seqTotalSteps", "Seq Total Steps", 1.0, 16.0, 1.0, false, 0.48, false}, // seqTotalSteps
    {"seqDestination", "Arp/Seq Dest", 0.0, 2.0, 1.0, false, 0.0, false}, // seqDestination
    {"seqStep1Offset", "Seq Step 1", -24.0, 24.0, 1.0, false, 0.5, false}, // seqStep1Offset
    {"seqStep2Offset", "Seq Step 2", -24.0, 24.0, 1.0, false, 0.75, false}, // seqStep2Offset
    {"seqStep3Offset", "Seq Step 3", -24.0, 24.0, 1.0, false, 0.5, false}, // seqStep3Offset
    {"seqStep4Offset", "Seq Step 4", -24.0, 24.0, 1.0, false, 0.75, false}, // seqStep4Offset
    {"seqStep5Offset", "Seq Step 5", -24.0, 24.0, 1.0, false, 0.5, false}, // seqStep5Offset
    {"seqStep6Offset", "Seq Step 6", -24.0, 24.0, 1.0, false, 0.75, false}, // seqStep6Offset
    {"seqStep7Offset", "Seq Step 7", -24.0, 24.0, 1.0, false, 0.5, false}, // seqStep7Offset
    {"seqStep8Offset", "Seq Step 8", -24.0, 24.0, 1.0, false, 0.75, false}, // seqStep8Offset
    {"seqStep9Offset", "Seq Step 9", -24.0, 24.0, 1.0, false, 0.5, false}, // seqStep9Offset
    {"seqStep10Offset", "Seq Step 10", -24.0, 24.0, 1.0, false, 0.75, false}, // seqStep10Offset
    {"seqStep11Offset", "Seq Step 11", -24.0, 24.0, 1.0, false, 0.5, false}, // seqStep11Offset
    {"seqStep12Offset", "Seq Step 12", -24.0, 24.0, 1.0, false, 0.75, false}, // seqStep12Offset
    {"seqStep13Offset", "Seq Step 13", -24.0, 24.0, 1.0, false, 0.5, false}, // seqStep13Offset
    {"seqStep14Offset", "Seq Step 14", -24.0, 24.0, 1.0, false, 0.75, false}, // seqStep14Offset
    {"seqStep15Offset", "Seq Step 15", -24.0, 24.0, 1.0, false, 0.5, false}, // seqStep15Offset
    {"seqStep16Offset", "Seq Step 16", -24.0, 24.0, 1.0, false, 0.75, false}, // seqStep16Offset
    {"seqStep1Toggle", "Seq Step 1 On", 0.0, 1.0, 1.0, true, 1.0, false}, // seqStep1Toggle
    {"seqStep2Toggle", "Seq Step 2 On", 0.0, 1.0, 1.0, true, 1.0, false}, // seqStep2Toggle
    {"seqStep3Toggle", "Seq Step 3 On", 0.0, 1.0, 1.0, true, 1.0, false}, // seqStep3Toggle
    {"seqStep4Toggle", "Seq Step 4 On", 0.0, 1.0, 1.0, true, 1.0, false}, // seqStep4Toggle
    {"seqStep5Toggle", "Seq Step 5 On", 0.0, 1.0, 1.0, true, 1.0, false}, // seqStep5Toggle
    {"seqStep6Toggle", "Seq Step 6 On", 0.0, 1.0, 1.0, true, 1.0, false}, // seqStep6Toggle
    {"seqStep7Toggle", "Seq Step 7 On", 0.0, 1.0, 1.0, true, 1.0, false}, // seqStep7Toggle
    {"seqStep8Toggle", "Seq Step 8 On", 0.0, 1.0, 1.0, true, 1.0, false}, // seqStep8Toggle
    {"seqStep9Toggle", "Seq Step 9 On", 0.0, 1.0, 1.0, true, 1.0, false}, // seqStep9Toggle
    {"seqStep10Toggle", "Seq Step 10 On", 0.0, 1.0, 1.0, true, 1.0, false}, // seqStep10Toggle
    {"seqStep11Toggle", "Seq Step 11 On", 0.0, 1.0, 1.0, true, 1.0, false}, // seqStep11Toggle
    {"seqStep12Toggle", "Seq Step 12 On", 0.0, 1.0, 1.0, true, 1.0, false}, // seqStep12Toggle
    {"seqStep13Toggle", "Seq Step 13 On", 0.0, 1.0, 1.0, true, 1.0, false}, // seqStep13Toggle
    {"seqStep14Toggle", "Seq Step 14 On", 0.0, 1.0, 1.0, true, 1.0, false}, // seqStep14Toggle
    {"seqStep15Toggle", "Seq Step 15 On", 0.0, 1.0, 1.0, true, 1.0, false}, // seqStep15Toggle
    {"seqStep16Toggle", "Seq Step 16 On", 0.0, 1.0, 1.0, true, 1.0, false}, // seqStep16Toggle
    {"modwheelDestination", "Modwheel Dest", 0.0, 6.0, 1.0, false, 0.0, true}, // modwheelDestination
    {"lfo1Dest1BaseValue", "LFO1 Dest 1 BaseValue", 0.0, 1.0, 1.0, false, 0.0, false}, // lfo1Dest1BaseValue
    {"lfo1Dest1Param", "LFO1 Dest 1", 0.0, 1.0, 1.0, false, 1.0, true}, // lfo1Dest1Param
    {"lfo1Dest2BaseValue", "LFO1 Dest 2 BaseValue", 0.0, 1.0, 1.0, false, 0.0, false}, // lfo1Dest2BaseValue
    {"lfo1Dest2Param", "LFO1 Dest 2", 0.0, 1.0, 1.0, false, 0.0, false}, // lfo1Dest2Param
    {"lfo2Dest1BaseValue", "LFO2 Dest 1 BaseValue", 0.0, 1.0, 1.0, false, 0.0, false}, // lfo2Dest1BaseValue
    {"lfo2Dest1Param", "LFO2 Dest 1", 0.0, 1.0, 1.0, false, 2.0, true}, // lfo2Dest1Param
    {"lfo2Dest2BaseValue", "LFO2 Dest 2 BaseValue", 0.0, 1.0, 1.0, false, 0.0, false}, // lfo2Dest2BaseValue
    {"lfo2Dest2Param", "LFO2 Dest 2", 0.0, 1.0, 1.0, false, 0.0, false}, // lfo2Dest2Param
    {"lfo3Dest1BaseValue", "LFO3 Dest 1 BaseValue", 0.0, 1.0, 1.0, false, 0.0, false}, // lfo3Dest1BaseValue
    {"lfo3Dest1Param", "LFO3 Dest 1", 0.0, 1.0, 1.0, false, 3.0, true}, // lfo3Dest1Param
    {"lfo3Dest2BaseValue", "LFO3 Dest 2 BaseValue", 0.0, 1.0, 1.0, false, 0.0, false}, // lfo3Dest2BaseValue
    {"lfo3Dest2Param", "LFO3 Dest 2", 0.0, 1.0, 1.0, false, 0.0, false}, // lfo3Dest2Param
    {"lfo1Mode", "LFO1 Mode", 0.0, 3.0, 1.0, false, 0.0, false}, // lfo1Mode
    {"lfo2Mode", "LFO2 Mode", 0.0, 3.0, 1.0, false, 0.0, false}, // lfo2Mode
    {"lfo3Mode", "LFO3 Mode", 0.0, 3.0, 1.0, false, 0.0, false}, // lfo3Mode
    {"lfo1HzEnable", "LFO1 Hz Mode", 0.0, 1.0, 1.0, true, 0.0, false}, // lfo1HzEnable
    {"lfo2HzEnable", "LFO2 Hz Mode", 0.0, 1.0, 1.0, true, 0.0, false}, // lfo2HzEnable
    {"lfo3HzEnable", "LFO3 Hz Mode", 0.0, 1.0, 1.0, true, 0.0, false}, // lfo3HzEnable
    {"lfoSnapbackEnable", "LFO1 Snapback Sound", 0.0, 1.0, 1.0, true, 0.0, false}, // lfoSnapbackEnable
    {"lfo2SnapbackEnable", "LFO2 Snapback Sound", 0.0, 1.0, 1.0, true, 0.0, false}, // lfo2SnapbackEnable
    {"lfo3SnapbackEnable", "LFO3 Snapback Sound", 0.0, 1.0, 1.0, true, 0.0, false}, // lfo3SnapbackEnable
    {"noiseVolume", "Noise Volume", 0.0, 1.0, 1.5, false, 0.0, false}, // noiseVolume
    {"pad1Destination", "Pad 1 Destination", 0.0, 10000.0, 1.0, true, 4.0, false}, // pad1Destination
    {"pad2Destination", "Pad 2 Destination", 0.0, 10000.0, 1.0, true, 2.0, false}, // pad2Destination
    {"empty", "---", 0.0, 1.0, 1.0, false, 0.0, false}, // empty
}};

// The ways a value can be written out. Keeping them apart from the parameters lets many parameters
// share one format, and lets valueText handle the rules that read the position before those that
// read the plain value.
enum class ParameterTextRule {
    percentOfX, onOff, oscMode, seqEnable, updated, hertzInteger, hertzFixed, phaserNotch, hertzFormatted, bpmFixed, seconds, semitones, formatted, fixed, filterRez, percentOfP, integer, roundedInteger, resonance, pwm, verbSize, limiter, seqGate, layerMix, reversedDivision, division, destination, unisonType, arpType, crushBitRate, filterTracking, oscWaveform, filterType, lfoWaveform, lfoMode, modwheel, emptyText
};

// Picks the format for a parameter. The switch has no default, so a compiler that checks
// enumeration switches can point out a new enumerator that was given no rule.
ParameterTextRule parameterTextRule(BaseParameter::Value value) {
    switch (value) {
    case BaseParameter::mainVolume:
    case BaseParameter::layer1Volume:
    case BaseParameter::layer2Volume:
    case BaseParameter::verbMix:
    case BaseParameter::autopanDepth:
    case BaseParameter::delayFeedback:
    case BaseParameter::delayMix:
    case BaseParameter::glideTime:
    case BaseParameter::sustain:
    case BaseParameter::chorusDepth:
    case BaseParameter::chorusMix:
    case BaseParameter::flangerDepth:
    case BaseParameter::ringModDepth:
    case BaseParameter::ringModMix:
    case BaseParameter::phaserFeedback:
    case BaseParameter::lfo1Amount:
    case BaseParameter::lfo2Amount:
    case BaseParameter::lfo3Amount:
    case BaseParameter::tremoloDepth:
    case BaseParameter::crushAmount:
    case BaseParameter::crushMix:
    case BaseParameter::distortionAmount:
    case BaseParameter::distortionMix:
    case BaseParameter::sustain2:
    case BaseParameter::filterStrength:
    case BaseParameter::noiseVolume:
        // These show how far the control is turned and not the plain value. For crushAmount, whose
        // range ends at 0.07, the middle position is written from 0.5; a percentage of the plain
        // value could never get past 7.
        return ParameterTextRule::percentOfX;
    case BaseParameter::verbEnable:
    case BaseParameter::stereoWiden:
    case BaseParameter::delayEnable:
    case BaseParameter::monoEnable:
    case BaseParameter::legatoEnable:
    case BaseParameter::glideEnable:
    case BaseParameter::chorusEnable:
    case BaseParameter::flangerEnable:
    case BaseParameter::ringModEnable:
    case BaseParameter::fmModeEnable:
    case BaseParameter::unisonEnable:
    case BaseParameter::arpEnable:
    case BaseParameter::syncEnable:
    case BaseParameter::phaserEnable:
    case BaseParameter::layer1RetroMode:
    case BaseParameter::layer2RetroMode:
    case BaseParameter::lfo1Enable:
    case BaseParameter::lfo2Enable:
    case BaseParameter::lfo3Enable:
    case BaseParameter::crushEnable:
    case BaseParameter::distortionEnable:
    case BaseParameter::adsrLinkEnable:
    case BaseParameter::adsrFilterLinkEnable:
    case BaseParameter::filterLinkEnable:
    case BaseParameter::tempoSyncEnable:
    case BaseParameter::filter303Enable:
    case BaseParameter::filterEnable:
    case BaseParameter::seqStep1Toggle:
    case BaseParameter::seqStep2Toggle:
    case BaseParameter::seqStep3Toggle:
    case BaseParameter::seqStep4Toggle:
    case BaseParameter::seqStep5Toggle:
    case BaseParameter::seqStep6Toggle:
    case BaseParameter::seqStep7Toggle:
    case BaseParameter::seqStep8Toggle:
    case BaseParameter::seqStep9Toggle:
    case BaseParameter::seqStep10Toggle:
    case BaseParameter::seqStep11Toggle:
    case BaseParameter::seqStep12Toggle:
    case BaseParameter::seqStep13Toggle:
    case BaseParameter::seqStep14Toggle:
    case BaseParameter::seqStep15Toggle:
    case BaseParameter::seqStep16Toggle:
    case BaseParameter::lfo1HzEnable:
    case BaseParameter::lfo2HzEnable:
    case BaseParameter::lfo3HzEnable:
    case BaseParameter::lfoSnapbackEnable:
    case BaseParameter::lfo2SnapbackEnable:
    case BaseParameter::lfo3SnapbackEnable:
        // Covers rounded switches as well as lfo1Enable, lfo2Enable, lfo3Enable and
        // distortionEnable, which are not rounded; that changes the point at which the text turns
        // to "On".
        return ParameterTextRule::onOff;
    case BaseParameter::layer1OscMode:
    case BaseParameter::layer2OscMode:
        return ParameterTextRule::oscMode;
    case BaseParameter::seqEnable:
        // Separate from the other switches because its text for the on state also mentions the
        // arpeggiator.
        return ParameterTextRule::seqEnable;
    case BaseParameter::layer1Sound:
    case BaseParameter::layer2Sound:
    case BaseParameter::lfo1Dest1Param:
    case BaseParameter::lfo1Dest2Param:
    case BaseParameter::lfo2Dest1Param:
    case BaseParameter::lfo2Dest2Param:
    case BaseParameter::lfo3Dest1Param:
    case BaseParameter::lfo3Dest2Param:
    case BaseParameter::pad1Destination:
    case BaseParameter::pad2Destination:
        // The values of these stand for a sound or a target that this code has no names for, so
        // the text only confirms the change.
        return ParameterTextRule::updated;
    case BaseParameter::cutoff:
    case BaseParameter::cutoff2:
        // Whole hertz with the fraction cut off, unlike the next group, which keeps decimals.
        return ParameterTextRule::hertzInteger;
    case BaseParameter::verbLoCut:
    case BaseParameter::highPassRez:
    case BaseParameter::bandPassWidth:
    case BaseParameter::filterCutoff:
        return ParameterTextRule::hertzFixed;
    case BaseParameter::phaserNotch:
        // Has a rule of its own because its display runs against the control's direction.
        return ParameterTextRule::phaserNotch;
    case BaseParameter::freeFormHertz:
        return ParameterTextRule::hertzFormatted;
    case BaseParameter::phaserSpeed:
        return ParameterTextRule::bpmFixed;
    case BaseParameter::attack:
    case BaseParameter::decay:
    case BaseParameter::attack2:
    case BaseParameter::decay2:
    case BaseParameter::filterAttack:
    case BaseParameter::filterDecay:
        return ParameterTextRule::seconds;
    case BaseParameter::layer1Detune:
    case BaseParameter::layer2Detune:
        return ParameterTextRule::semitones;
    case BaseParameter::unisonDetune:
    case BaseParameter::filterSustain:
        // Plain numbers without a unit. filterSustain belongs here, whereas sustain and sustain2
        // are shown as percentages of the position.
        return ParameterTextRule::formatted;
    case BaseParameter::release:
    case BaseParameter::fmDropTime:
    case BaseParameter::fmPitch:
    case BaseParameter::layer1Pan:
    case BaseParameter::layer2Pan:
    case BaseParameter::voiceVibratoDepth:
    case BaseParameter::release2:
    case BaseParameter::globalBend:
    case BaseParameter::layer1Bend:
    case BaseParameter::layer2Bend:
    case BaseParameter::filterRelease:
    case BaseParameter::lfo1Dest1BaseValue:
    case BaseParameter::lfo1Dest2BaseValue:
    case BaseParameter::lfo2Dest1BaseValue:
    case BaseParameter::lfo2Dest2BaseValue:
    case BaseParameter::lfo3Dest1BaseValue:
    case BaseParameter::lfo3Dest2BaseValue:
        // The three release times are written without a unit, although the attack and decay times
        // carry "sec".
        return ParameterTextRule::fixed;
    case BaseParameter::filterRez:
        return ParameterTextRule::filterRez;
    case BaseParameter::unisonStereo:
    case BaseParameter::filterVelocity:
        // The percentage comes from the plain value. For filterVelocity, whose range ends at 1.5,
        // it can therefore go beyond 100, which a percentage of the position would not show.
        return ParameterTextRule::percentOfP;
    case BaseParameter::layer1LowNote:
    case BaseParameter::layer1HighNote:
    case BaseParameter::layer2LowNote:
    case BaseParameter::layer2HighNote:
    case BaseParameter::arpOctave:
    case BaseParameter::arpInterval:
    case BaseParameter::layer1Semi:
    case BaseParameter::layer2Semi:
        // Fractions are cut off, not rounded. The two tuning parameters are already whole when
        // they get here, because their rows are rounded; the note limits and arpeggiator values
        // are not.
        return ParameterTextRule::integer;
    case BaseParameter::seqTotalSteps:
    case BaseParameter::seqStep1Offset:
    case BaseParameter::seqStep2Offset:
    case BaseParameter::seqStep3Offset:
    case BaseParameter::seqStep4Offset:
    case BaseParameter::seqStep5Offset:
    case BaseParameter::seqStep6Offset:
    case BaseParameter::seqStep7Offset:
    case BaseParameter::seqStep8Offset:
    case BaseParameter::seqStep9Offset:
    case BaseParameter::seqStep10Offset:
    case BaseParameter::seqStep11Offset:
    case BaseParameter::seqStep12Offset:
    case BaseParameter::seqStep13Offset:
    case BaseParameter::seqStep14Offset:
    case BaseParameter::seqStep15Offset:
    case BaseParameter::seqStep16Offset:
        // These rows are not rounded, so the rule rounds for the text alone: a step offset of 6.7
        // reads 7, while plainValue still returns 6.7.
        return ParameterTextRule::roundedInteger;
    case BaseParameter::resonance:
    case BaseParameter::resonance2:
        return ParameterTextRule::resonance;
    case BaseParameter::layer1PWM:
    case BaseParameter::layer2PWM:
        return ParameterTextRule::pwm;
    case BaseParameter::verbSize:
        return ParameterTextRule::verbSize;
    case BaseParameter::limiterAmount:
        return ParameterTextRule::limiter;
    case BaseParameter::seqGate:
        return ParameterTextRule::seqGate;
    case BaseParameter::layerMix:
        return ParameterTextRule::layerMix;
    case BaseParameter::autopanRate:
    case BaseParameter::chorusRate:
    case BaseParameter::flangerRate:
    case BaseParameter::lfo1Rate:
    case BaseParameter::lfo2Rate:
    case BaseParameter::lfo3Rate:
    case BaseParameter::tremoloRate:
    case BaseParameter::voiceVibratoRate:
    case BaseParameter::seqDivision:
        // Rates read the list of divisions backwards, so turning the control up moves towards the
        // start of the list; the delay time below reads it forwards.
        return ParameterTextRule::reversedDivision;
    case BaseParameter::delayTime:
        return ParameterTextRule::division;
    case BaseParameter::fmDestination:
    case BaseParameter::seqDestination:
        return ParameterTextRule::destination;
    case BaseParameter::unisonType:
        return ParameterTextRule::unisonType;
    case BaseParameter::arpType:
        return ParameterTextRule::arpType;
    case BaseParameter::crushBitRate:
        return ParameterTextRule::crushBitRate;
    case BaseParameter::filterTracking:
        return ParameterTextRule::filterTracking;
    case BaseParameter::layer1Waveform:
    case BaseParameter::layer2Waveform:
        return ParameterTextRule::oscWaveform;
    case BaseParameter::layer1FilterType:
    case BaseParameter::layer2FilterType:
        return ParameterTextRule::filterType;
    case BaseParameter::lfo1Waveform:
    case BaseParameter::lfo2Waveform:
    case BaseParameter::lfo3Waveform:
        return ParameterTextRule::lfoWaveform;
    case BaseParameter::lfo1Mode:
    case BaseParameter::lfo2Mode:
    case BaseParameter::lfo3Mode:
        return ParameterTextRule::lfoMode;
    case BaseParameter::modwheelDestination:
        return ParameterTextRule::modwheel;
    case BaseParameter::empty:
        return ParameterTextRule::emptyText;
    }
    // Reached only by a number that is no enumerator, which then gets an empty text.
    return ParameterTextRule::emptyText;
}

// Shared by the resonance and filterRez rules. U+FE0F after the lightning sign requests its emoji
// form.
constexpr std::string_view kCarefulSign = "Careful \u26A1\uFE0F";

/// The whole number toward zero, when it fits 64 bits.
std::optional<std::int64_t> parameterInteger(double value) {
    // Truncation leaves NaN and the infinities as they are, so the finite test on the next line
    // catches them too.
    const double whole = std::trunc(value);
    // Converting a double outside the integer's range is undefined, so the range is tested first.
    // The lower limit, −2^63, is itself a valid 64-bit value and passes; the upper one, 2^63, is
    // one more than the largest and is refused. For example, −3.7 gives −3, and 1e19 gives
    // nothing.
    if (!std::isfinite(whole) || whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

// An absent number becomes an empty text and not "0", so callers can tell it from a real zero.
std::string parameterIntegerText(std::optional<std::int64_t> value) {
    return value ? std::to_string(*value) : std::string();
}

/// The name at the whole number of `value` in `names`, `fallback` for other whole numbers, and
/// the empty text when the value has no whole number.
template <std::size_t N>
std::string parameterChoiceText(double value, const std::array<std::string_view, N>& names, std::string_view fallback) {
    // The value is cut towards zero, so each name covers a whole step: 1.0 to just under 2.0
    // selects the second name. Values between −1 and 0 also select the first.
    const auto index = parameterInteger(value);
    if (!index) return {};
    // The sign is tested before the conversion to an unsigned index, where a negative number would
    // turn into a huge one. With five names, 4.0 selects the last and 5.2 takes the fallback.
    if (*index >= 0 && *index < static_cast<std::int64_t>(N)) return std::string(names[static_cast<std::size_t>(*index)]);
    return std::string(fallback);
}

/// The name of the musical division at a position 0…1: index = position × 16, rounded.
std::string parameterDivisionText(float position) {
    // Rounding gives each inner division an equal stretch centred on its exact position, and the
    // two end ones half of that. A position of 0.3 gives 4.8 and so index 5; 0.28 gives 4.48 and
    // so index 4.
    const float index = std::round(position * static_cast<float>(MusicalDivision::caseCount - 1));
    // Written as a negated range test so that NaN, which fails every comparison, is refused along
    // with indices outside the list. Without it the cast below could produce a division that does
    // not exist.
    if (!(index >= 0 && index < static_cast<float>(MusicalDivision::caseCount))) return {};
    return std::string(MusicalDivision(static_cast<MusicalDivision::Value>(static_cast<int>(index))).description());
}

// Leaves an empty number empty, so that a unit never stands alone as in " Hz".
std::string parameterWithUnit(std::string number, std::string_view unit) {
    if (number.empty()) return number;
    number += unit;
    return number;
}

/// The 32-bit float nearest to a double; infinities beyond the float range.
float parameterFloat(double value) {
    // Casting a double beyond the float range is undefined, so both sides are handled before the
    // cast. NaN fails both comparisons and stays NaN.
    if (value > static_cast<double>(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
    if (value < -static_cast<double>(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

} // namespace

// Lists the parameters in numeric order, so element i is the parameter with value i and row i. The
// array is built at compile time and the same one is returned on each call, so references into it
// stay valid.
const std::array<BaseParameter, BaseParameter::caseCount>& BaseParameter::allCases() {
    static constexpr auto cases = []<std::size_t... I>(std::index_sequence<I...>) {
        // Expands to one element for each index from 0 to caseCount − 1, which requires the
        // enumeration to be numbered from 0 without gaps.
        return std::array<BaseParameter, caseCount>{BaseParameter(static_cast<Value>(I))...};
    }(std::make_index_sequence<caseCount>());
    return cases;
}

// The value is used as an index without a bounds check, here and in the accessors below, so it
// must be a real enumerator. The returned view refers to a literal and does not expire.
std::string_view BaseParameter::key() const { return kParameterRows[static_cast<std::size_t>(value_)].key; }

std::string_view BaseParameter::displayName() const {
    return kParameterRows[static_cast<std::size_t>(value_)].displayName;
}

// Both ends in plain units. normalized and plainValue call this too, so changing a row's limits
// changes the conversions and the default position of a plain default along with it.
tw::ClosedRange<double> BaseParameter::range() const {
    const auto& row = kParameterRows[static_cast<std::size_t>(value_)];
    return {row.lower, row.upper};
}

double BaseParameter::taper() const { return kParameterRows[static_cast<std::size_t>(value_)].taper; }

bool BaseParameter::isRounded() const { return kParameterRows[static_cast<std::size_t>(value_)].rounded; }

// The result is a position in either case. For layer1HighNote the plain 127 is converted through
// the row's range, so the default follows if the range changes; for Volume the stored 0.5 is
// returned as it stands.
float BaseParameter::defaultValue() const {
    const auto& row = kParameterRows[static_cast<std::size_t>(value_)];
    return row.defaultIsPlain ? normalized(row.defaultValue) : static_cast<float>(row.defaultValue);
}

// The calculation stays in double and is narrowed only at the end. No rounding takes place here,
// even for a rounded parameter, so a fractional plain value gives a position between two steps.
float BaseParameter::normalized(double plainValue) const {
    return parameterFloat(tw::normalized(plainValue, range(), taper()));
}

// Rounding acts on the plain value, where the steps are: an OSC 1 Tune of 6.6 semitones becomes 7.
// Halves go away from zero, so 2.5 gives 3 and −2.5 gives −3. For a rounded parameter, converting
// the result back may therefore give a different position from the one passed in.
double BaseParameter::plainValue(float normalizedValue) const {
    const double plain = tw::denormalized(static_cast<double>(normalizedValue), range(), taper());
    return isRounded() ? std::round(plain) : plain;
}

// Formats in two stages. The first switch deals with the rules that depend on the position, the
// second with those that need the plain value, and a single finite check between them protects the
// second group. An empty text means that the value cannot be shown.
std::string BaseParameter::valueText(float x) const {
    if (!std::isfinite(x)) return {};
    // Already rounded for rounded parameters, so the texts below agree with the value that
    // plainValue reports.
    const double p = plainValue(x);
    const ParameterTextRule rule = parameterTextRule(value_);
    using R = ParameterTextRule;
    switch (rule) {
    case R::percentOfX: return kx::percentText(x);
    case R::resonance: {
        std::string percent = kx::percentText(x);
        // The warning starts strictly above 0.89 of the travel: 0.89 shows the percentage alone,
        // 0.9 puts the sign in front. An empty percentage is returned first so that the warning
        // does not appear without a number.
        if (percent.empty() || !(x > 0.89f)) return percent;
        return std::string(kCarefulSign) + " " + percent;
    }
    // Only the exact start of the control gets the name, since the pulse width there is the
    // range's lower end, 0.5, a square wave. Any other position shows its percentage, however
    // small.
    case R::pwm: return x == 0 ? "Square" : kx::percentText(x);
    // Compares for exact equality, so a position just short of the end still shows a percentage.
    case R::verbSize: return x == 1 ? "Blackhole" : kx::percentText(x);
    // The lowest hundredth of the travel counts as off, so the control need not sit exactly at
    // zero to read that way.
    case R::limiter: return x <= 0.01f ? "Off \u26A1\uFE0F" : kx::percentText(x);
    // Only the exact end of the control reads "Gate Off".
    case R::seqGate: return x == 1 ? "Gate Off" : kx::percentText(x);
    case R::layerMix: {
        // The cap matters only below 0.01, where 1.01 − x would exceed 1. At 0.25 the two shares
        // are written from 0.76 and 0.25.
        const std::string first = kx::percentText(std::min(1.01f - x, 1.0f));
        const std::string second = kx::percentText(x);
        // If either share has no text, neither is shown, so the line never appears half filled.
        if (first.empty() || second.empty()) return {};
        return "L1 " + first + " | L2 " + second;
    }
    // The default arpeggiator rate, 0.72, becomes 0.28 and so index 4 in the list of divisions.
    case R::reversedDivision: return parameterDivisionText(1.0f - x);
    // The default delay time, 0.3, gives index 5 directly.
    case R::division: return parameterDivisionText(x);
    case R::updated: return "Updated";
    case R::modwheel: {
        static constexpr std::array<std::string_view, 7> names{
            "Vibrato", "Layer Mix", "L1 Cutoff", "Tremolo", "LFO1 Rate", "LFO1 Amt", "LFO2 Rate"};
        return parameterChoiceText(x, names, "Vibrato");
    }
    // The placeholder parameter has a display name, "---", but no value to show.
    case R::emptyText: return {};
    case R::phaserNotch: {
        // The position is mirrored before the conversion, so the text at the end of the travel is
        // the frequency that belongs to its start. Mirroring the plain value instead would differ
        // wherever the conversion is not linear.
        const double reversed = plainValue(1.0f - x);
        // Tests the mirrored value, since p belongs to the other position and says nothing about
        // this one.
        if (!std::isfinite(reversed)) return {};
        return kx::fixedText(reversed, 2) + " Hz";
    }
    // The rules not handled above need the plain value and go on to the second switch.
    default: break;
    }

    // The remaining texts read the plain value.
    if (!std::isfinite(p)) return {};
    // Every case from here on can rely on p being finite. The whole-number texts still have to
    // deal with a p too large for 64 bits.
    switch (rule) {
    // Anything above zero is on. A rounded switch changes at the plain value 0.5, because 0.4 has
    // already become 0; the LFO and distortion switches are not rounded, so 0.1 already reads
    // "On".
    case R::onOff: return p > 0 ? "On" : "Off";
    case R::oscMode: return p > 0 ? "Extended" : "Base";
    case R::seqEnable: return p > 0 ? "On, Arp Off" : "Off";
    // A cutoff of 1234.9 reads "1234 Hz". The unit is added through parameterWithUnit because the
    // whole number may be missing.
    case R::hertzInteger: return parameterWithUnit(parameterIntegerText(parameterInteger(p)), " Hz");
    case R::hertzFixed: return kx::fixedText(p, 2) + " Hz";
    case R::hertzFormatted: return kx::formatParameterValue(p) + " Hz";
    case R::bpmFixed: return kx::fixedText(p, 2) + " bpm";
    case R::seconds: return kx::formatParameterValue(p) + " sec";
    case R::semitones: return kx::formatParameterValue(p) + " semi";
    case R::formatted: return kx::formatParameterValue(p);
    case R::fixed: return kx::fixedText(p, 2);
    // The warning depends on the position, not on the plain value, so it stays at the end of the
    // control even if the range in the table changes.
    case R::filterRez: return x == 1 ? std::string(kCarefulSign) : kx::fixedText(p, 2);
    // At the top of filterVelocity this receives 1.5.
    case R::percentOfP: return kx::percentText(p);
    // A note limit of 59.9 reads 59.
    case R::integer: return parameterIntegerText(parameterInteger(p));
    // Rounding comes before the cut to a whole number, so 7.6 reads 8 and −0.4 reads 0 without a
    // minus sign.
    case R::roundedInteger: return parameterIntegerText(parameterInteger(std::round(p)));
    case R::destination: {
        // The range is 0 to 2 without rounding, so "OSC 2" appears only when the plain value
        // reaches 2. From 0 to just under 1 the text is "BOTH", and from 1 to just under 2 it is
        // "OSC 1".
        static constexpr std::array<std::string_view, 3> names{"BOTH", "OSC 1", "OSC 2"};
        return parameterChoiceText(p, names, "Changed");
    }
    case R::unisonType: {
        // The order of the names is the meaning of the stored number, 0 to 4, so a new type can
        // only be appended, together with a higher upper limit in the table.
        static constexpr std::array<std::string_view, 5> names{"2 Voice", "3 Voice", "4 Voice", "4 Hyper", "4 Beast"};
        return parameterChoiceText(p, names, "Changed");
    }
    case R::arpType: {
        // A plain value of 2.9 still reads "UP/DN", because the index is cut and not rounded.
        static constexpr std::array<std::string_view, 5> names{"UP", "DOWN", "UP/DN", "UP/DN 2", "RANDOM"};
        return parameterChoiceText(p, names, "Changed");
    }
    case R::crushBitRate: {
        // Higher values mean fewer bits: 0 reads "16-bit", 1.9 reads "12-bit" and 5, the top of
        // the range, reads "2-bit".
        static constexpr std::array<std::string_view, 6> names{"16-bit", "12-bit", "8-bit", "6-bit", "4-bit", "2-bit"};
        return parameterChoiceText(p, names, "Changed");
    }
    case R::filterTracking: {
        // Four names for a range of 0 to 3. As with the other lists, "Changed" is for whole
        // numbers outside it.
        static constexpr std::array<std::string_view, 4> names{"Off", "1/3", "2/3", "Full"};
        return parameterChoiceText(p, names, "Changed");
    }
    case R::oscWaveform: {
        // A plain value of 3 reads "Saw". Here and in the three lists below, a number outside the
        // list is shown as the first choice and not as "Changed".
        static constexpr std::array<std::string_view, 5> names{"Sine", "Triangle", "Square", "Saw", "Pulse"};
        return parameterChoiceText(p, names, "Sine");
    }
    case R::filterType: {
        // The fallback repeats the first name, so the two texts have to be changed together.
        static constexpr std::array<std::string_view, 3> names{"Low Pass (LP M)", "High Pass", "Band Pass"};
        return parameterChoiceText(p, names, "Low Pass (LP M)");
    }
    case R::lfoWaveform: {
        // The top of the range, 4, selects "Sample & Hold"; 3.9 is still "Square".
        static constexpr std::array<std::string_view, 5> names{"Up Ramp", "Down Ramp", "Triangle", "Square", "Sample & Hold"};
        return parameterChoiceText(p, names, "Up Ramp");
    }
    case R::lfoMode: {
        // Shared by the three LFO mode parameters, whose rows all run from 0 to 3, one whole
        // number for each name.
        static constexpr std::array<std::string_view, 4> names{"Free", "Restart", "OneShot", "ArpShot"};
        return parameterChoiceText(p, names, "Free");
    }
    // The rules returned by the first switch never get here, and the others have a case above, so
    // this serves only a rule added without a text.
    default: return {};
    }
}

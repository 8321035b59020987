#pragma once
// The instrument's 188 parameters: address (the raw value), key, display name, range, taper,
// default and value text. Controls, the parameter tree and presets hold 32-bit normalized values,
// the engine 64-bit plain values; the case's range and taper convert between them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

class BaseParameter {
public:
    enum Value : int {
        mainVolume = 0, layer1Volume = 1, layer1OscMode = 2, layer2Volume = 3,
        layer2OscMode = 4, layer1Sound = 5, layer2Sound = 6, cutoff = 7,
        resonance = 8, cutoff2 = 9, resonance2 = 10, verbEnable = 11,
        verbSize = 12, verbLoCut = 13, verbMix = 14, stereoWiden = 15,
        limiterAmount = 16, autopanRate = 17, autopanDepth = 18, delayEnable = 19,
        delayTime = 20, delayFeedback = 21, delayMix = 22, highPassRez = 23,
        bandPassWidth = 24, freeFormHertz = 25, monoEnable = 26, legatoEnable = 27,
        glideEnable = 28, glideTime = 29, attack = 30, decay = 31,
        sustain = 32, release = 33, chorusEnable = 34, chorusRate = 35,
        chorusDepth = 36, chorusMix = 37, layer1LowNote = 38, layer1HighNote = 39,
        layer2LowNote = 40, layer2HighNote = 41, flangerEnable = 42, flangerRate = 43,
        flangerDepth = 44, ringModEnable = 45, ringModDepth = 46, ringModMix = 47,
        fmModeEnable = 48, fmDropTime = 49, fmPitch = 50, fmDestination = 51,
        unisonEnable = 52, unisonDetune = 53, unisonStereo = 54, unisonType = 55,
        arpEnable = 56, arpType = 57, arpOctave = 58, arpInterval = 59,
        syncEnable = 60, phaserEnable = 61, phaserSpeed = 62, phaserFeedback = 63,
        phaserNotch = 64, layer1Semi = 65, layer2Semi = 66, layer1Detune = 67,
        layer2Detune = 68, layer1Pan = 69, layer2Pan = 70, layer1PWM = 71,
        layer2PWM = 72, layer1RetroMode = 73, layer2RetroMode = 74, layer1Waveform = 75,
        layer2Waveform = 76, layer1FilterType = 77, layer2FilterType = 78, lfo1Enable = 79,
        lfo1Rate = 80, lfo1Amount = 81, lfo1Waveform = 82, lfo2Enable = 83,
        lfo2Rate = 84, lfo2Amount = 85, lfo2Waveform = 86, lfo3Enable = 87,
        lfo3Rate = 88, lfo3Amount = 89, lfo3Waveform = 90, tremoloDepth = 91,
        tremoloRate = 92, voiceVibratoDepth = 93, voiceVibratoRate = 94, crushEnable = 95,
        crushAmount = 96, crushBitRate = 97, crushMix = 98, distortionEnable = 99,
        distortionAmount = 100, distortionMix = 101, layerMix = 102, adsrLinkEnable = 103,
        adsrFilterLinkEnable = 104, filterLinkEnable = 105, tempoSyncEnable = 106, attack2 = 107,
        decay2 = 108, sustain2 = 109, release2 = 110, globalBend = 111,
        layer1Bend = 112, layer2Bend = 113, filter303Enable = 114, filterEnable = 115,
        filterCutoff = 116, filterRez = 117, filterTracking = 118, filterAttack = 119,
        filterDecay = 120, filterSustain = 121, filterRelease = 122, filterStrength = 123,
        filterVelocity = 124, seqEnable = 125, seqDivision = 126, seqGate = 127,
        seqTotalSteps = 128, seqDestination = 129, seqStep1Offset = 130, seqStep2Offset = 131,
        seqStep3Offset = 132, seqStep4Offset = 133, seqStep5Offset = 134, seqStep6Offset = 135,
        seqStep7Offset = 136, seqStep8Offset = 137, seqStep9Offset = 138, seqStep10Offset = 139,
        seqStep11Offset = 140, seqStep12Offset = 141, seqStep13Offset = 142, seqStep14Offset = 143,
        seqStep15Offset = 144, seqStep16Offset = 145, seqStep1Toggle = 146, seqStep2Toggle = 147,
        seqStep3Toggle = 148, seqStep4Toggle = 149, seqStep5Toggle = 150, seqStep6Toggle = 151,
        seqStep7Toggle = 152, seqStep8Toggle = 153, seqStep9Toggle = 154, seqStep10Toggle = 155,
        seqStep11Toggle = 156, seqStep12Toggle = 157, seqStep13Toggle = 158, seqStep14Toggle = 159,
        seqStep15Toggle = 160, seqStep16Toggle = 161, modwheelDestination = 162, lfo1Dest1BaseValue = 163,
        lfo1Dest1Param = 164, lfo1Dest2BaseValue = 165, lfo1Dest2Param = 166, lfo2Dest1BaseValue = 167,
        lfo2Dest1Param = 168, lfo2Dest2BaseValue = 169, lfo2Dest2Param = 170, lfo3Dest1BaseValue = 171,
        lfo3Dest1Param = 172, lfo3Dest2BaseValue = 173, lfo3Dest2Param = 174, lfo1Mode = 175,
        lfo2Mode = 176, lfo3Mode = 177, lfo1HzEnable = 178, lfo2HzEnable = 179,
        lfo3HzEnable = 180, lfoSnapbackEnable = 181, lfo2SnapbackEnable = 182, lfo3SnapbackEnable = 183,
        noiseVolume = 184, pad1Destination = 185, pad2Destination = 186, empty = 187,
    };
    static constexpr int caseCount = 188;

    constexpr BaseParameter(Value value) : value_(value) {}
    /// Nothing for raw values outside 0…187.
    static constexpr std::optional<BaseParameter> fromRawValue(std::int64_t rawValue) {
        if (rawValue < 0 || rawValue >= caseCount) return std::nullopt;
        return BaseParameter(static_cast<Value>(rawValue));
    }
    /// The case whose raw value is the parameter address; nothing for addresses from 188 on.
    static constexpr std::optional<BaseParameter> fromAddress(std::uint64_t address) {
        if (address >= static_cast<std::uint64_t>(caseCount)) return std::nullopt;
        return BaseParameter(static_cast<Value>(address));
    }
    /// The 188 cases in raw-value order.
    static const std::array<BaseParameter, caseCount>& allCases();

    constexpr int rawValue() const { return value_; }
    constexpr Value value() const { return value_; }
    constexpr std::uint64_t address() const { return static_cast<std::uint64_t>(value_); }

    /// The key of parameter identifiers, stored presets and notifications ("cutoffLayer1").
    std::string_view key() const;
    std::string_view displayName() const;
    /// The plain range; 0…1 for switches and the like.
    tw::ClosedRange<double> range() const;
    /// The power-curve exponent of the range (1 is linear).
    double taper() const;
    /// Whether plainValue rounds to whole numbers (halves away from zero).
    bool isRounded() const;
    /// The normalized default; some are computed from a plain value, and the four identifier
    /// cases with range 0…10000 hold the identifier itself.
    float defaultValue() const;

    /// The plain value normalized from the range with the taper. Results beyond the 32-bit
    /// range become infinities; not-finite values stay not finite.
    float normalized(double plainValue) const;
    /// The normalized value denormalized into the range with the taper, rounded for the rounded
    /// cases. Not-finite values give not-finite results: callers refuse them.
    double plainValue(float normalizedValue) const;
    /// The display text of a normalized value (of the destination index itself for
    /// modwheelDestination). A value without a text of its own gives the empty text: one that
    /// is not finite, whose plain value is not finite, whose whole number does not fit 64 bits,
    /// or whose musical division falls outside the 17 names.
    std::string valueText(float value) const;

    friend constexpr bool operator==(BaseParameter, BaseParameter) = default;

private:
    Value value_;
};

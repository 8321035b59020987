#pragma once
// The sampler's instrument audio unit: a generator unit that owns one TWSamplerDSP, publishes 39
// of the sampler's parameters in its tree and offers the node the engine's loading, key-map and
// note operations (each one call of the kernel's function interface).
//
// Threads: as the kernel's function interface (TWSamplerDSP.hpp); the stored properties belong
// to the thread that drives the node.

#include <cstdint>

#include "Tonewright/Native/Base/BufferedAudioUnit.hpp"

struct TWSampleDataDescriptor;
struct TWSampleFileDescriptor;

class TWSamplerAudioUnit : public TWGeneratorAudioUnitBase {
public:
    /// The node's record of what it last sent for each parameter; the unit never reads it.
    struct Properties {
        double masterVolume = 0;
        double pitchBend = 0;
        double vibratoDepth = 0;
        double vibratoFrequency = 5;
        double voiceVibratoDepth = 0;
        double voiceVibratoFrequency = 5;
        double filterCutoff = 4;
        double filterStrength = 20;
        double filterResonance = 0;
        double glideRate = 0;
        double rampDuration = 0;
        double attackDuration = 0;
        double holdDuration = 0;
        double decayDuration = 0;
        double sustainLevel = 0;
        double releaseHoldDuration = 0;
        double releaseDuration = 0;
        double filterAttackDuration = 0;
        double filterDecayDuration = 0;
        double filterSustainLevel = 0;
        double filterReleaseDuration = 0;
        double pitchAttackDuration = 0;
        double pitchDecayDuration = 0;
        double pitchSustainLevel = 0;
        double pitchReleaseDuration = 0;
        double pitchADSRSemitones = 0;
        double restartVoiceLFO = 0;
        double filterEnable = 0;
        double loopThruRelease = 0;
        double isMonophonic = 0;
        double isLegato = 0;
        double isOSC = 0;
        double oscWidth = 0;
        double isVintageFilterADSR = 0;
        double isJunoFilter = 0;
        double isGlideOn = 1;
        double userCutoff = 0;
        double keyATuning = 440;
        double numberOfVoices = 64;
        double keyTrackingFraction = 1;
        double filterEnvelopeVelocityScaling = 0;
    };

    using TWGeneratorAudioUnitBase::TWGeneratorAudioUnitBase;

    TWDSPBase* initDSP(double sampleRate, std::uint32_t channelCount) override;
    bool canProcessInPlace() const override { return true; }
    bool shouldClearOutputBuffer() const override { return true; }

    void stopAllVoices();
    void restartGlobalVibrato();
    void restartVoices();
    void loadSampleData(const TWSampleDataDescriptor& sampleDataDescriptor);
    void loadCompressedSampleFile(const TWSampleFileDescriptor& sampleFileDescriptor);
    void unloadAllSamples();
    void setNoteFrequency(std::int32_t noteNumber, float noteFrequency);
    void buildSimpleKeyMap();
    void buildKeyMap();
    void setLoopThruRelease(bool thruRelease);
    void playNote(std::uint8_t noteNumber, std::uint8_t velocity, double perNoteAdjustment);
    void stopNote(std::uint8_t noteNumber, bool immediate);
    void sustainPedal(bool down);

    Properties properties;

protected:
    /// The base's set-up, then the tree of 39 parameters, each given its initial value through
    /// the tree (an ordinary, ramped set of the kernel).
    void initializeUnit() override;
};

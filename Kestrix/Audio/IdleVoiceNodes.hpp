#pragma once
// Two polyphonic node classes of the instrument that hold voice state only: nothing in the
// instrument builds them, and they offer no initializer (the inherited ones from an audio unit or
// node included), so they cannot be made.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Platform/Foundation/Timer.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/AmplitudeEnvelope/TWAmplitudeEnvelope.hpp"
#include "Tonewright/Common/Nodes/Generators/Oscillators/TWPWMOscillator.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/OscillatorBanks/TWOscillatorBank.hpp"
#include "Tonewright/Common/Nodes/TWPolyphonicNode.hpp"

class PWMOscillator : public TWPolyphonicNode {
public:
    /// Hides the base's makers, plain and from an audio node.
    static void make() = delete;

    std::vector<std::shared_ptr<TWPWMOscillator>> oscillators;
    /// Note number and voice index.
    std::vector<std::pair<std::uint8_t, int>> activeVoices;
    double pwm = 0;
    double portamentoTime = 0;
    bool monoMode = false;
    int maxPolyphony = 0;
    double rampDuration = 0;
    int rampSteps = 0;
    std::vector<std::shared_ptr<TWAmplitudeEnvelope>> envelopes;
    bool isLegato = false;
    bool isKickMode = false;
    double dropTime = 0;
    double lastFrequency = 0;
    double pitchBend = 0;
    double attack = 0;
    double decay = 0;
    double sustain = 0;
    double release = 0;

private:
    PWMOscillator() = delete;
};

class BigOscillatorBank : public TWPolyphonicNode {
public:
    /// Hides the base's makers, plain and from an audio node.
    static void make() = delete;

    std::shared_ptr<TWOscillatorBank> oscillatorBank;
    bool isMonophonic = false;
    bool isLegato = false;
    std::vector<std::uint8_t> noteStack;
    std::uint8_t lastPlayedVelocity = 0;
    std::shared_ptr<platform::Timer> portamentoTimer;
    int myCounter = 0;
    double portamentoTime = 0;
    double currentPortamentoTime = 0;
    double vibratoDepth = 0;
    double pitchBend = 0;
    double attack = 0;
    double decay = 0;
    double sustain = 0;
    double release = 0;

private:
    BigOscillatorBank() = delete;
};

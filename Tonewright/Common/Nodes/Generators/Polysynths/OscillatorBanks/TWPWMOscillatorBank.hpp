#pragma once
// The polyphonic pulse-width oscillator bank as a node (TWOscillatorBankNode.hpp): up to 128
// band-limited pulses of one width through an envelope, pitch bend and vibrato. It has no table.

#include <memory>

#include "Tonewright/Common/Nodes/Generators/Polysynths/OscillatorBanks/TWOscillatorBankNode.hpp"

class TWPWMOscillatorBankAudioUnit;

#define TW_PWM_OSCILLATOR_BANK_OWN_ROWS(X) X(pulseWidth, PulseWidth, 0.5)
#define TW_PWM_OSCILLATOR_BANK_ROWS(X) TW_PWM_OSCILLATOR_BANK_OWN_ROWS(X) TW_BANK_NODE_STANDARD_ROWS(X)

struct TWPWMOscillatorBankTraits {
    static constexpr std::uint32_t subType = platform::fourCC("pwmb");
    static constexpr std::array parameters{TW_PWM_OSCILLATOR_BANK_ROWS(TW_POLYSYNTH_TRAITS_ROW)};
    static constexpr tw::EffectLogSite logSite{"TWPWMOscillatorBank.cpp",
                                               "init(pulseWidth:attackDuration:decayDuration:sustainLevel:"
                                               "releaseDuration:pitchBend:vibratoDepth:vibratoRate:)",
                                               181, 0};
    static void send(TWPWMOscillatorBankAudioUnit& unit, std::size_t index, float value);
};

class TWPWMOscillatorBank
    : public TWPolysynthNode<TWPWMOscillatorBank, TWPWMOscillatorBankAudioUnit, TWPWMOscillatorBankTraits> {
public:
    struct Arguments {
        TW_PWM_OSCILLATOR_BANK_ROWS(TW_POLYSYNTH_ARGUMENT)
    };

    /// Registers and instantiates the unit, sends the values through its named setters. Without a
    /// unit (or its tree) it logs "Parameter Tree Failed" and is returned all the same.
    static std::shared_ptr<TWPWMOscillatorBank> make(const Arguments& arguments);
    /// The defaults.
    static std::shared_ptr<TWPWMOscillatorBank> make();

    TW_PWM_OSCILLATOR_BANK_ROWS(TW_POLYSYNTH_ROW)

protected:
    TWPWMOscillatorBank() = default;
};

#pragma once
// The polyphonic phase-distortion oscillator bank as a node (TWOscillatorBankNode.hpp): every note
// reads one table through a phase bent by the phase distortion. The table goes to the unit once, at
// instantiation; it cannot be read back or replaced.

#include <memory>

#include "Tonewright/Common/Nodes/Generators/Polysynths/OscillatorBanks/TWOscillatorBankNode.hpp"

class TWTable;
class TWPhaseDistortionOscillatorBankAudioUnit;

#define TW_PHASE_DISTORTION_OSCILLATOR_BANK_OWN_ROWS(X) X(phaseDistortion, PhaseDistortion, 0)
#define TW_PHASE_DISTORTION_OSCILLATOR_BANK_ROWS(X)                                                                    \
    TW_PHASE_DISTORTION_OSCILLATOR_BANK_OWN_ROWS(X) TW_BANK_NODE_STANDARD_ROWS(X)

struct TWPhaseDistortionOscillatorBankTraits {
    static constexpr std::uint32_t subType = platform::fourCC("phdb");
    static constexpr std::array parameters{TW_PHASE_DISTORTION_OSCILLATOR_BANK_ROWS(TW_POLYSYNTH_TRAITS_ROW)};
    static constexpr tw::EffectLogSite logSite{
        "TWPhaseDistortionOscillatorBank.cpp",
        "init(waveform:phaseDistortion:attackDuration:decayDuration:sustainLevel:"
        "releaseDuration:pitchBend:vibratoDepth:vibratoRate:)",
        194, 0};
    static void send(TWPhaseDistortionOscillatorBankAudioUnit& unit, std::size_t index, float value);
};

class TWPhaseDistortionOscillatorBank
    : public TWPolysynthNode<TWPhaseDistortionOscillatorBank, TWPhaseDistortionOscillatorBankAudioUnit,
                             TWPhaseDistortionOscillatorBankTraits> {
public:
    struct Arguments {
        TW_PHASE_DISTORTION_OSCILLATOR_BANK_ROWS(TW_POLYSYNTH_ARGUMENT)
    };

    /// Registers and instantiates the unit, hands it the table (when there is one) and sends the
    /// values through its named setters. Without a unit (or its tree) it logs "Parameter Tree
    /// Failed" and is returned all the same.
    static std::shared_ptr<TWPhaseDistortionOscillatorBank> make(std::shared_ptr<TWTable> waveform,
                                                                 const Arguments& arguments);
    /// A 4096-point sine table and the defaults.
    static std::shared_ptr<TWPhaseDistortionOscillatorBank> make();

    TW_PHASE_DISTORTION_OSCILLATOR_BANK_ROWS(TW_POLYSYNTH_ROW)
    /// Hands the table over; called by the instantiation completion.
    void unitInstantiated();

protected:
    TWPhaseDistortionOscillatorBank() = default;

private:
    std::shared_ptr<TWTable> waveform_;
};

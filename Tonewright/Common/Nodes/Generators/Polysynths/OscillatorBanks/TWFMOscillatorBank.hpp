#pragma once
// The polyphonic FM oscillator bank as a node (TWOscillatorBankNode.hpp): every note a carrier and
// a modulator reading one table. The table goes to the unit at instantiation (its size, then every
// point); a later table is written into it in place.

#include <memory>

#include "Tonewright/Common/Nodes/Generators/Polysynths/OscillatorBanks/TWOscillatorBankNode.hpp"

class TWTable;
class TWFMOscillatorBankAudioUnit;

#define TW_FM_OSCILLATOR_BANK_OWN_ROWS(X)                                                                              \
    X(carrierMultiplier, CarrierMultiplier, 1.0)                                                                       \
    X(modulatingMultiplier, ModulatingMultiplier, 1.0)                                                                 \
    X(modulationIndex, ModulationIndex, 1.0)
#define TW_FM_OSCILLATOR_BANK_ROWS(X) TW_FM_OSCILLATOR_BANK_OWN_ROWS(X) TW_BANK_NODE_STANDARD_ROWS(X)

struct TWFMOscillatorBankTraits {
    static constexpr std::uint32_t subType = platform::fourCC("fmob");
    static constexpr std::array parameters{TW_FM_OSCILLATOR_BANK_ROWS(TW_POLYSYNTH_TRAITS_ROW)};
    static constexpr tw::EffectLogSite logSite{"TWFMOscillatorBank.cpp",
                                               "init(waveform:carrierMultiplier:modulatingMultiplier:modulationIndex:"
                                               "attackDuration:decayDuration:sustainLevel:releaseDuration:pitchBend:"
                                               "vibratoDepth:vibratoRate:)",
                                               235, 0};
    static void send(TWFMOscillatorBankAudioUnit& unit, std::size_t index, float value);
};

class TWFMOscillatorBank
    : public TWPolysynthNode<TWFMOscillatorBank, TWFMOscillatorBankAudioUnit, TWFMOscillatorBankTraits> {
public:
    struct Arguments {
        TW_FM_OSCILLATOR_BANK_ROWS(TW_POLYSYNTH_ARGUMENT)
    };

    /// Registers and instantiates the unit, hands it the table (when there is one) and sends the
    /// values through its named setters. Without a unit (or its tree) it logs "Parameter Tree
    /// Failed" and is returned all the same.
    static std::shared_ptr<TWFMOscillatorBank> make(std::shared_ptr<TWTable> waveform, const Arguments& arguments);
    /// A 4096-point sine table and the defaults.
    static std::shared_ptr<TWFMOscillatorBank> make();

    TW_FM_OSCILLATOR_BANK_ROWS(TW_POLYSYNTH_ROW)

    const std::shared_ptr<TWTable>& waveform() const { return waveform_; }
    /// Writes the table's points into the unit's table in place (points beyond it are ignored;
    /// where the new table is shorter the rest keep their values), then stores it. An empty value
    /// is only stored.
    void setWaveform(std::shared_ptr<TWTable> waveform);
    /// Hands the table over; called by the instantiation completion.
    void unitInstantiated();

protected:
    TWFMOscillatorBank() = default;

private:
    std::shared_ptr<TWTable> waveform_;
};

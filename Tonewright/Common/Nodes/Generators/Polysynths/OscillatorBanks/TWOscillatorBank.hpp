#pragma once
// The polyphonic wave-table oscillator bank as a node (TWOscillatorBankNode.hpp): up to 128 notes
// read one table through an envelope, pitch bend and vibrato. The table goes to the unit at
// instantiation (its size, then every point); a later table is written into it in place.

#include <memory>

#include "Tonewright/Common/Nodes/Generators/Polysynths/OscillatorBanks/TWOscillatorBankNode.hpp"

class TWTable;
class TWOscillatorBankAudioUnit;

#define TW_OSCILLATOR_BANK_OWN_ROWS(X)
#define TW_OSCILLATOR_BANK_ROWS(X) TW_BANK_NODE_STANDARD_ROWS(X)

struct TWOscillatorBankTraits {
    static constexpr std::uint32_t subType = platform::fourCC("oscb");
    static constexpr std::array parameters{TW_OSCILLATOR_BANK_ROWS(TW_POLYSYNTH_TRAITS_ROW)};
    static constexpr tw::EffectLogSite logSite{
        "TWOscillatorBank.cpp",
        "init(waveform:attackDuration:decayDuration:sustainLevel:releaseDuration:"
        "pitchBend:vibratoDepth:vibratoRate:)",
        188, 0};
    static void send(TWOscillatorBankAudioUnit& unit, std::size_t index, float value);
};

class TWOscillatorBank : public TWPolysynthNode<TWOscillatorBank, TWOscillatorBankAudioUnit, TWOscillatorBankTraits> {
public:
    struct Arguments {
        TW_OSCILLATOR_BANK_ROWS(TW_POLYSYNTH_ARGUMENT)
    };

    /// Registers and instantiates the unit, hands it the table (when there is one) and sends the
    /// values through its named setters. Without a unit (or its tree) it logs "Parameter Tree
    /// Failed" and is returned all the same.
    static std::shared_ptr<TWOscillatorBank> make(std::shared_ptr<TWTable> waveform, const Arguments& arguments);
    /// A 4096-point sine table and the defaults.
    static std::shared_ptr<TWOscillatorBank> make();

    TW_OSCILLATOR_BANK_ROWS(TW_POLYSYNTH_ROW)

    const std::shared_ptr<TWTable>& waveform() const { return waveform_; }
    /// Writes the table's points into the unit's table in place (points beyond it are ignored;
    /// where the new table is shorter the rest keep their values), then stores it. An empty value
    /// is only stored.
    void setWaveform(std::shared_ptr<TWTable> waveform);
    /// The unit's reset: every note stops at once. Nothing without a unit.
    void reset();
    /// Hands the table over; called by the instantiation completion.
    void unitInstantiated();

protected:
    TWOscillatorBank() = default;

private:
    std::shared_ptr<TWTable> waveform_;
};

#pragma once
// The polyphonic morphing oscillator bank as a node (TWOscillatorBankNode.hpp): every note blends
// four tables at the index (0 … 3). Table i goes to the unit's slot i at instantiation (its size,
// then every point; tables past the fourth are not sent, and the unit refuses a table whose size
// differs from the others'); a later array is written into the slots in place. The unit is set up
// from its construction, so every later change goes through the tree.

#include <memory>
#include <vector>

#include "Tonewright/Common/Nodes/Generators/Polysynths/OscillatorBanks/TWOscillatorBankNode.hpp"

class TWTable;
class TWMorphingOscillatorBankAudioUnit;

#define TW_MORPHING_OSCILLATOR_BANK_OWN_ROWS(X) X(index, Index, 0)
#define TW_MORPHING_OSCILLATOR_BANK_ROWS(X) TW_MORPHING_OSCILLATOR_BANK_OWN_ROWS(X) TW_BANK_NODE_STANDARD_ROWS(X)

struct TWMorphingOscillatorBankTraits {
    static constexpr std::uint32_t subType = platform::fourCC("morb");
    static constexpr std::array parameters{TW_MORPHING_OSCILLATOR_BANK_ROWS(TW_POLYSYNTH_TRAITS_ROW)};
    static constexpr tw::EffectLogSite logSite{"TWMorphingOscillatorBank.cpp",
                                               "init(waveformArray:index:attackDuration:decayDuration:sustainLevel:"
                                               "releaseDuration:pitchBend:vibratoDepth:vibratoRate:)",
                                               207, 0};
    static void send(TWMorphingOscillatorBankAudioUnit& unit, std::size_t index, float value);
};

class TWMorphingOscillatorBank : public TWPolysynthNode<TWMorphingOscillatorBank, TWMorphingOscillatorBankAudioUnit,
                                                        TWMorphingOscillatorBankTraits> {
public:
    using Tables = std::vector<std::shared_ptr<TWTable>>;

    struct Arguments {
        TW_MORPHING_OSCILLATOR_BANK_ROWS(TW_POLYSYNTH_ARGUMENT)
    };

    /// Registers and instantiates the unit, hands it the tables and sends the values through its
    /// named setters. Without a unit (or its tree) it logs "Parameter Tree Failed" and is returned
    /// all the same.
    static std::shared_ptr<TWMorphingOscillatorBank> make(Tables waveformArray, const Arguments& arguments);
    /// Four 4096-point tables (triangle, square, sine, sawtooth) and the defaults.
    static std::shared_ptr<TWMorphingOscillatorBank> make();
    static Tables defaultWaveformArray();

    TW_MORPHING_OSCILLATOR_BANK_ROWS(TW_POLYSYNTH_ROW)

    const Tables& waveformArray() const { return waveformArray_; }
    /// Stores the tables, then writes every point of table i into the unit's slot i in place
    /// (tables past the fourth are not sent; points beyond a slot's table are ignored by the unit).
    void setWaveformArray(Tables waveformArray);
    /// The unit's reset: every note stops at once. Nothing without a unit.
    void reset();
    /// Hands the table over; called by the instantiation completion.
    void unitInstantiated();

protected:
    TWMorphingOscillatorBank() = default;

private:
    Tables waveformArray_;
};

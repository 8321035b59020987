#pragma once
// The oscillator-bank members of the polyphonic node family (TWPolysynthNode.hpp): nodes over the
// bank units, each with its own rows in front of the seven standard ones. The unit's detuning
// offset has no row and is never sent.
//
// Before the unit is set up (its render resources allocated; the morphing unit from its
// construction) a changed value goes through the unit's named setter, afterwards through its tree
// parameter, ramped over the unit's ramp duration; an equal value sends nothing.

#include "Tonewright/Common/Nodes/Generators/Polysynths/TWPolysynthNode.hpp"

/// The standard rows of every bank node: name, capitalised name, default.
#define TW_BANK_NODE_STANDARD_ROWS(X)                                                                                  \
    X(attackDuration, AttackDuration, 0.1)                                                                             \
    X(decayDuration, DecayDuration, 0.1)                                                                               \
    X(sustainLevel, SustainLevel, 1.0) X(releaseDuration, ReleaseDuration, 0.1) X(pitchBend, PitchBend, 0)             \
        X(vibratoDepth, VibratoDepth, 0) X(vibratoRate, VibratoRate, 0)

/// In a member's source file: its traits' send, through a table of the unit's named setters.
#define TW_BANK_NODE_SEND(Node, OWN_ROWS)                                                                              \
    void Node##Traits::send(Node##AudioUnit& unit, std::size_t index, float value) {                                   \
        using Unit = Node##AudioUnit;                                                                                  \
        static constexpr void (*setters[])(Unit&, float) = {OWN_ROWS(TW_POLYSYNTH_SETTER)                              \
                                                                TW_BANK_NODE_STANDARD_ROWS(TW_POLYSYNTH_SETTER)};      \
        if (index < std::size(setters)) setters[index](unit, value);                                                   \
    }

/// In a member's source file: the arguments in row order, from an Arguments value `a`.
#define TW_BANK_NODE_ARGUMENTS(OWN_ROWS)                                                                               \
    Values {                                                                                                           \
        OWN_ROWS(TW_POLYSYNTH_ARGUMENT_VALUE)                                                                          \
        TW_BANK_NODE_STANDARD_ROWS(TW_POLYSYNTH_ARGUMENT_VALUE)                                                        \
    }

#pragma once
// The filter-synth members of the polyphonic node family (TWPolysynthNode.hpp): nodes over the
// filter-synth units. A member's traits list its rows in the order its initializer sends them;
// send(unit, row, value) calls the unit's own setter for its own rows and
// tw::sendFilterSynthStandard for the standard ones.

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Tonewright/Common/Nodes/Effects/TWNativeUnitNode.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"
#include "Tonewright/Common/Nodes/TWPolyphonicNode.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/TWPolysynthNode.hpp"

class TWFilterSynthAudioUnit;

namespace tw {

/// Calls the unit's named setter of the standard parameter with that identifier ("attackDuration"
/// … "isLegato"); false, and nothing called, for any other identifier.
bool sendFilterSynthStandard(TWFilterSynthAudioUnit& unit, std::string_view identifier, float value);

} // namespace tw

template <typename Node, typename Unit>
using TWFilterSynthNodeShell = TWPolysynthNodeShell<Node, Unit>;

template <typename Node, typename Unit, typename Traits>
using TWFilterSynthNode = TWPolysynthNode<Node, Unit, Traits>;

/// The rows every filter-synth node has, in their order: name, capitalised name, default. The
/// pulse-width and morphing synths put their key-tracking rows between the envelope rows and the
/// LFO rows.
#define TW_FILTER_SYNTH_NODE_ENVELOPE_ROWS(X) \
    X(attackDuration, AttackDuration, 0.1) \
    X(decayDuration, DecayDuration, 0.1) \
    X(sustainLevel, SustainLevel, 1.0) \
    X(releaseDuration, ReleaseDuration, 0.1) \
    X(pitchBend, PitchBend, 0) \
    X(vibratoDepth, VibratoDepth, 0) \
    X(vibratoRate, VibratoRate, 0) \
    X(filterCutoffFrequency, FilterCutoffFrequency, 22050) \
    X(filterResonance, FilterResonance, 0) \
    X(filterAttackDuration, FilterAttackDuration, 0.1) \
    X(filterDecayDuration, FilterDecayDuration, 0.1) \
    X(filterSustainLevel, FilterSustainLevel, 1.0) \
    X(filterReleaseDuration, FilterReleaseDuration, 1.0) \
    X(filterEnvelopeStrength, FilterEnvelopeStrength, 0)
#define TW_FILTER_SYNTH_NODE_LFO_ROWS(X) \
    X(filterLFODepth, FilterLFODepth, 0) \
    X(filterLFORate, FilterLFORate, 0)
/// The rows the table-oscillator, FM and phase-distortion synth nodes share.
#define TW_FILTER_SYNTH_NODE_COMMON_ROWS(X) TW_FILTER_SYNTH_NODE_ENVELOPE_ROWS(X) TW_FILTER_SYNTH_NODE_LFO_ROWS(X)

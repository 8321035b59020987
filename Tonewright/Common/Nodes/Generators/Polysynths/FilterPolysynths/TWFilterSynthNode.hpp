#pragma once
// The filter-synth node family: a polyphonic node over one of the filter-synth audio units,
// built by the native-unit variant of the effect node recipe (TWNativeUnitNode.hpp) on a shell
// of its own that is a TWPolyphonicNode instead of an effect, and adds play and stop.
//
// A member is its traits (subtype, rows in the order the initializer sends them, log lines and
// send(unit, row, value) calling the unit setter of that row) plus its named accessors:
//
//     struct TWOscillatorFilterSynthTraits { ...; static constexpr std::array<TWNativeUnitParameter, 16> parameters{...}; };
//     class TWOscillatorFilterSynth : public TWFilterSynthNode<TWOscillatorFilterSynth, TWOscillatorFilterSynthAudioUnit,
//                                                             TWOscillatorFilterSynthTraits> {
//         TW_NATIVE_UNIT_PARAMETER(7, filterCutoffFrequency, FilterCutoffFrequency)
//     };
//
// Building registers the unit as "Local <Node>" under 'aumu' / subtype / 'TnWr', instantiates it
// onto the shared engine (the completion holds the node weakly and may hand the unit its wave
// tables through the node's unitInstantiated()), looks the rows up in the unit's tree by key and
// sends every argument through the unit's named setters. A property write sends a changed value
// through the named setter while the unit is not set up, through the tree parameter once it is;
// NaN is refused. Values beyond the float range saturate.
//
// Threads: construction and property writes on the main thread, but for the pitch bend, which
// may also be written from the MIDI or render thread (the stored values are atomics); play and
// stop from any thread (the unit hands the notes to the render thread).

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

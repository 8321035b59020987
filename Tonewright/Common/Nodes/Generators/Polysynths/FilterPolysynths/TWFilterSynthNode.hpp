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

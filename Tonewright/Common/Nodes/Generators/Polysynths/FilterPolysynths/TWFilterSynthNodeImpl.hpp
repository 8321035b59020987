#pragma once
// Member definitions of the filter-synth node family (TWFilterSynthNode.hpp): the polyphonic
// family's. Only a member's own source file includes this.

#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWFilterSynthNode.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/TWPolysynthNodeImpl.hpp"

#define TW_FILTER_SYNTH_NODE_DEFINITIONS(Node) TW_POLYSYNTH_NODE_DEFINITIONS(Node)

/*
 * Routes a standard filter-synth parameter, named by its identifier, to the matching setter of the
 * unit. The synths' send() functions fall back on this for the rows they don't handle themselves.
 */
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWFilterSynthNode.hpp"

#include "Tonewright/Native/FilterSynths/TWFilterSynthAudioUnit.hpp"

namespace {

using FilterSynthStandardSetter = void (*)(TWFilterSynthAudioUnit&, float);

struct FilterSynthStandardRoute {
    std::string_view identifier;
    FilterSynthStandardSetter send;
};

// Identifier and setter come from the same macro row, so they stay paired: attackDuration with
// AttackDuration gives "attackDuration" and setAttackDuration. The lambdas capture nothing, which
// lets them convert to plain function pointers.
constexpr FilterSynthStandardRoute kFilterSynthStandardRoutes[] = {
#define TW_FILTER_SYNTH_STANDARD_ROUTE(name, Name) \
    {#name, [](TWFilterSynthAudioUnit& unit, float value) { unit.set##Name(value); }},
    TW_FILTER_SYNTH_STANDARD_PARAMETERS(TW_FILTER_SYNTH_STANDARD_ROUTE)
#undef TW_FILTER_SYNTH_STANDARD_ROUTE
};

} // namespace

bool tw::sendFilterSynthStandard(TWFilterSynthAudioUnit& unit, std::string_view identifier, float value) {
    for (const auto& route : kFilterSynthStandardRoutes) {
        if (route.identifier == identifier) {
            route.send(unit, value);
            return true;
        }
    }
    return false;
}

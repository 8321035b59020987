/*
 * Connects the guitar amplifier node to its native unit: make() supplies six starting values in
 * table order, and send() turns an index from that table into the matching property setter of the
 * unit.
 */
#include "Tonewright/Common/Nodes/Effects/Distortion/KolvexGuitarProcessor/TWKolvexGuitarProcessor.hpp"

#include "Tonewright/Common/Nodes/Effects/TWNativeUnitNodeImpl.hpp"
#include "Tonewright/Native/Units/TWKolvexGuitarProcessorAudioUnit.hpp"

TW_NATIVE_UNIT_NODE_DEFINITIONS(TWKolvexGuitarProcessor)

void TWKolvexGuitarProcessorTraits::send(TWKolvexGuitarProcessorAudioUnit& unit, std::size_t index, float value) {
    // The cases follow the rows of the traits' parameters, so index 3 reaches setMidGain(). A new
    // row needs its own case, because an index of 6 or more is silently ignored.
    switch (index) {
        case 0: unit.setPreGain(value); break;
        case 1: unit.setPostGain(value); break;
        case 2: unit.setLowGain(value); break;
        case 3: unit.setMidGain(value); break;
        case 4: unit.setHighGain(value); break;
        case 5: unit.setDistortion(value); break;
        default: break;
    }
}

std::shared_ptr<TWKolvexGuitarProcessor> TWKolvexGuitarProcessor::make(std::shared_ptr<TWNode> input, double preGain,
                                                                       double postGain, double lowGain, double midGain,
                                                                       double highGain, double distortion) {
    return build(std::shared_ptr<TWKolvexGuitarProcessor>(new TWKolvexGuitarProcessor()), input,
                 {preGain, postGain, lowGain, midGain, highGain, distortion});
}

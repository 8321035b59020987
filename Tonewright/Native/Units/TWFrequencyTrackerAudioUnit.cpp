/*
 * Runs the shared single-input set-up, then publishes no parameters.
 */
#include "Tonewright/Native/Units/TWFrequencyTrackerAudioUnit.hpp"

void TWFrequencyTrackerAudioUnit::createParameters() {
    TWSingleInputAudioUnit::createParameters();
    installEmptyParameterTree();
}

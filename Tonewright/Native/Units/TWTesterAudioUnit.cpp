/*
 * Completes the single-input set-up with an empty parameter tree.
 */
#include "Tonewright/Native/Units/TWTesterAudioUnit.hpp"

void TWTesterAudioUnit::createParameters() {
    TWSingleInputAudioUnit::createParameters();
    installEmptyParameterTree();
}

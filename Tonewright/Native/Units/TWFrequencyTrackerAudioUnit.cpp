#include "Tonewright/Native/Units/TWFrequencyTrackerAudioUnit.hpp"

#include <utility>

#include "Tonewright/Native/Base/AUParameterExt.hpp"

void TWFrequencyTrackerAudioUnit::createParameters() {
    TWSingleInputAudioUnit::createParameters();
    auto tree = tw::treeWithChildren({});
    tree->setImplementorValueObserver([](platform::Parameter&, platform::AUValue) {});
    tree->setImplementorValueProvider([](const platform::Parameter&) -> platform::AUValue { return 0; });
    setParameterTree(std::move(tree));
}

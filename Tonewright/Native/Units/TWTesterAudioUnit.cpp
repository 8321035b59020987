#include "Tonewright/Native/Units/TWTesterAudioUnit.hpp"

#include "Tonewright/Native/Base/AUParameterExt.hpp"

void TWTesterAudioUnit::createParameters() {
    TWSingleInputAudioUnit::createParameters();
    auto tree = tw::treeWithChildren({});
    tree->setImplementorValueProvider([](const platform::Parameter&) { return platform::AUValue{0}; });
    setParameterTree(std::move(tree));
}

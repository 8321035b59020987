#include "Tonewright/Native/Units/TWKolvexGuitarProcessorAudioUnit.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "Tonewright/Native/Base/AUParameterExt.hpp"

namespace {

struct KolvexParameterInfo {
    const char* identifier;
    const char* name;
    float min;
    float max;
    float initial;
};

constexpr KolvexParameterInfo kKolvexParameters[] = {
    {"preGain", "Pregain", 0, 10, 5},
    {"postGain", "Postgain", 0, 1, 0.7F},
    {"lowGain", "Low frequencies.", -1, 1, 0},
    {"midGain", "Mid frequencies.", -1, 1, 0},
    {"highGain", "High frequencies.", -1, 1, 0},
    {"distortion", "Distortion Amount", 1, 20, 1},
};

} // namespace

void TWKolvexGuitarProcessorAudioUnit::createParameters() {
    TWSingleInputAudioUnit::createParameters();
    std::vector<std::shared_ptr<platform::ParameterNode>> children;
    platform::AUParameterAddress address = 0;
    for (const KolvexParameterInfo& info : kKolvexParameters) {
        auto parameter = tw::parameterWithIdentifier(info.identifier, info.name, address, info.min, info.max,
                                                     platform::ParameterUnit::Generic);
        parameter->setValue(info.initial);
        kernel.setParameter(address, parameter->value());
        children.push_back(std::move(parameter));
        ++address;
    }
    auto tree = tw::treeWithChildren(std::move(children));
    TWKolvexGuitarProcessorDSPKernel* k = &kernel;
    tree->setImplementorValueObserver(
        [k](platform::Parameter& parameter, platform::AUValue value) { k->setParameter(parameter.address(), value); });
    tree->setImplementorValueProvider(
        [k](const platform::Parameter& parameter) { return k->getParameter(parameter.address()); });
    setParameterTree(std::move(tree));
}

void TWKolvexGuitarProcessorAudioUnit::allocateRenderResources() {
    TWSingleInputAudioUnit::allocateRenderResources();
    kernel.reset();
}

void TWKolvexGuitarProcessorAudioUnit::deallocateRenderResources() {
    TWSingleInputAudioUnit::deallocateRenderResources();
    kernel.destroy();
}

void TWKolvexGuitarProcessorAudioUnit::setShouldBypassEffect(bool bypass) {
    TWSingleInputAudioUnit::setShouldBypassEffect(bypass);
    if (bypass) {
        kernel.stop();
    } else {
        kernel.start();
    }
}

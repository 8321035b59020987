#include "Tonewright/Native/Units/TWTempestorCompressorAudioUnit.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "Tonewright/Native/Base/AUParameterExt.hpp"

namespace {

struct TempestorParameterInfo {
    const char* identifier;
    const char* name;
    float min;
    float max;
    platform::ParameterUnit unit;
    float initial;
};

constexpr TempestorParameterInfo kTempestorParameters[] = {
    {"ratio", "Ratio to compress with, a value > 1 will compress", 1, 20, platform::ParameterUnit::Hertz, 1},
    {"threshold", "Threshold (in dB) 0 = max", -100, 0, platform::ParameterUnit::Generic, 0},
    {"attackDuration", "Attack duration", 0.1F, 500, platform::ParameterUnit::Seconds, 0.1F},
    {"releaseDuration", "Release duration", 0.1F, 500, platform::ParameterUnit::Seconds, 0.1F},
    {"rage", "Rage Amount", 0.1F, 20, platform::ParameterUnit::Generic, 0.1F},
};

} // namespace

void TWTempestorCompressorAudioUnit::createParameters() {
    TWSingleInputAudioUnit::createParameters();
    std::vector<std::shared_ptr<platform::ParameterNode>> children;
    platform::AUParameterAddress address = 0;
    for (const TempestorParameterInfo& info : kTempestorParameters) {
        auto parameter = tw::parameterWithIdentifier(info.identifier, info.name, address, info.min, info.max,
                                                     info.unit);
        parameter->setValue(info.initial);
        kernel.setParameter(address, parameter->value());
        children.push_back(std::move(parameter));
        ++address;
    }
    auto tree = tw::treeWithChildren(std::move(children));
    TWTempestorCompressorDSPKernel* k = &kernel;
    tree->setImplementorValueObserver(
        [k](platform::Parameter& parameter, platform::AUValue value) { k->setParameter(parameter.address(), value); });
    tree->setImplementorValueProvider(
        [k](const platform::Parameter& parameter) { return k->getParameter(parameter.address()); });
    setParameterTree(std::move(tree));
}

void TWTempestorCompressorAudioUnit::allocateRenderResources() {
    TWSingleInputAudioUnit::allocateRenderResources();
    kernel.reset();
}

void TWTempestorCompressorAudioUnit::setShouldBypassEffect(bool bypass) {
    TWSingleInputAudioUnit::setShouldBypassEffect(bypass);
    if (bypass) {
        kernel.stop();
    } else {
        kernel.start();
    }
}

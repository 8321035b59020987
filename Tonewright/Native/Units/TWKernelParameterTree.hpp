#pragma once
// The parameter tree of an older-kernel effect unit: one parameter per table row, in address
// order, each set to its initial value and handed to the kernel's setParameter; the tree's
// observer calls the kernel's setParameter and its provider the kernel's getParameter.

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "Tonewright/Native/Base/AUParameterExt.hpp"

namespace tw {

struct KernelParameterInfo {
    const char* identifier;
    const char* name;
    float min;
    float max;
    platform::ParameterUnit unit;
    float initial;
};

/// The kernel must outlive the tree's callbacks (the unit holds both).
template <class Kernel>
std::shared_ptr<platform::ParameterTree> kernelParameterTree(Kernel& kernel,
                                                             std::span<const KernelParameterInfo> rows) {
    std::vector<std::shared_ptr<platform::ParameterNode>> children;
    platform::AUParameterAddress address = 0;
    for (const KernelParameterInfo& row : rows) {
        auto parameter = parameterWithIdentifier(row.identifier, row.name, address, row.min, row.max, row.unit);
        parameter->setValue(row.initial);
        kernel.setParameter(address, parameter->value());
        children.push_back(std::move(parameter));
        ++address;
    }
    auto tree = treeWithChildren(std::move(children));
    Kernel* k = &kernel;
    tree->setImplementorValueObserver(
        [k](platform::Parameter& parameter, platform::AUValue value) { k->setParameter(parameter.address(), value); });
    tree->setImplementorValueProvider(
        [k](const platform::Parameter& parameter) { return k->getParameter(parameter.address()); });
    return tree;
}

} // namespace tw

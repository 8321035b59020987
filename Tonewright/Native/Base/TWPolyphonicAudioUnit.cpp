/*
 * Connects a polyphonic kernel to its audio unit: the tree's closures carry parameter traffic to
 * it, and allocation gives it the output format and a reset. A concrete unit has to call
 * setPolyphonicKernel before installTree, because the closures keep the pointer held at that
 * moment.
 */
#include "Tonewright/Native/Base/TWPolyphonicAudioUnit.hpp"

#include <utility>

#include "Tonewright/Native/Base/AUParameterExt.hpp"
#include "Tonewright/Native/Base/TWPolyphonicKernel.hpp"

TWPolyphonicAudioUnit::TWPolyphonicAudioUnit(const platform::ComponentDescription& description,
                                             std::uint32_t options)
    : TWAudioUnit(description, options) {}

TWPolyphonicAudioUnit::~TWPolyphonicAudioUnit() = default;

bool TWPolyphonicAudioUnit::isSetUp() const { return polyphonicKernel_ && polyphonicKernel_->resetted(); }

void TWPolyphonicAudioUnit::initKernel(TWPolyphonicKernelBase& kernel) {
    const platform::AudioFormat format = publishBufferedOutputBus(outputBusBuffer());
    kernel.init(static_cast<int>(format.channelCount()), format.sampleRate());
}

void TWPolyphonicAudioUnit::installTree(std::vector<std::shared_ptr<platform::ParameterNode>> children) {
    auto tree = tw::treeWithChildren(std::move(children));
    // Copied into both closures, which call through it without a null check, so the kernel must
    // stay alive as long as the tree is used.
    TWPolyphonicKernelBase* kernel = polyphonicKernel_;
    tree->setImplementorValueObserver(
        [kernel](platform::Parameter& parameter, platform::AUValue value) { kernel->setParameter(parameter.address(), value); });
    tree->setImplementorValueProvider(
        [kernel](const platform::Parameter& parameter) { return kernel->getParameter(parameter.address()); });
    setParameterTree(std::move(tree));
}

void TWPolyphonicAudioUnit::allocateRenderResources() {
    TWAudioUnit::allocateRenderResources();
    const platform::AudioFormat format = allocateBufferedOutputBus(outputBusBuffer());
    if (polyphonicKernel_) {
        polyphonicKernel_->init(static_cast<int>(format.channelCount()), format.sampleRate());
        // Clears notes left from earlier rendering and raises the flag that isSetUp reads.
        polyphonicKernel_->reset();
    }
}

void TWPolyphonicAudioUnit::deallocateRenderResources() {
    // The buffer goes before the base's resources, the reverse of the order in
    // allocateRenderResources.
    outputBusBuffer().deallocateBuffer();
    TWAudioUnit::deallocateRenderResources();
}

/*
 * Plays a loaded sample table through a buffered output bus. Set-up initialises the kernel, gives
 * it the starting rate and volume directly, and then connects the tree, whose callbacks pass on
 * only those two parameters. Allocation initialises the kernel again with the format then in
 * force, marks it as set up and drops its ramps; deallocation touches just the bus and the base.
 */
#include "Tonewright/Native/Units/TWWaveTableAudioUnit.hpp"

#include <memory>
#include <vector>

#include "Tonewright/Native/Base/AUParameterExt.hpp"

namespace {

// The row's position becomes its address, so rate must stay at index 4 and volume at 5 to match
// the kernel's address constants.
struct Row {
    const char* identifier;
    const char* name;
    float min;
    float max;
    float initial;
};

constexpr Row kRows[] = {
    {"startPoint", "startPoint", 0, 1, 0},
    {"endPoint", "endPoint", 0, 1, 1},
    {"loopStartPoint", "loopStartPoint", 0, 1, 0},
    {"loopEndPoint", "loopEndPoint", 0, 1, 1},
    {"rate", "rate. A value of 1 is normal, 2 is double speed, 0.5 is halfspeed, etc.", -10, 10, 1},
    {"volume", "volume", 0, 10, 1},
};

} // namespace

void TWWaveTableAudioUnit::createParameters() {
    const platform::AudioFormat format = publishBufferedOutputBus(outputBusBuffer_);
    kernel_.init(static_cast<int>(format.channelCount()), format.sampleRate());
    std::vector<std::shared_ptr<platform::ParameterNode>> children;
    platform::AUParameterAddress address = 0;
    for (const Row& row : kRows) {
        auto parameter = tw::parameterWithIdentifier(row.identifier, row.name, address++, row.min, row.max,
                                                     platform::ParameterUnit::Generic, 0);
        // No observer is attached yet, so this value stays in the parameter; the kernel gets its
        // starting rate and volume from the two target calls after the loop.
        parameter->setValue(row.initial);
        children.push_back(std::move(parameter));
    }
    kernel_.setRateTarget(kRows[TWWaveTableDSPKernel::kRateAddress].initial);
    kernel_.setVolumeTarget(kRows[TWWaveTableDSPKernel::kVolumeAddress].initial);
    auto tree = tw::treeWithChildren(std::move(children));
    // The callbacks hold this bare pointer to a member, so the tree must not call them after the
    // unit is gone.
    TWWaveTableDSPKernel* kernel = &kernel_;
    tree->setImplementorValueObserver([kernel](platform::Parameter& parameter, platform::AUValue value) {
        if (parameter.address() == TWWaveTableDSPKernel::kRateAddress) kernel->setRateTarget(value);
        if (parameter.address() == TWWaveTableDSPKernel::kVolumeAddress) kernel->setVolumeTarget(value);
    });
    // Rate is read from the kernel's rate(), while volume reports its target.
    tree->setImplementorValueProvider([kernel](const platform::Parameter& parameter) -> platform::AUValue {
        if (parameter.address() == TWWaveTableDSPKernel::kRateAddress) return static_cast<float>(kernel->rate());
        if (parameter.address() == TWWaveTableDSPKernel::kVolumeAddress) return kernel->volumeTarget();
        return 0.0F;
    });
    setParameterTree(std::move(tree));
}

void TWWaveTableAudioUnit::allocateRenderResources() {
    TWAudioUnit::allocateRenderResources();
    const platform::AudioFormat format = allocateBufferedOutputBus(outputBusBuffer_);
    kernel_.init(static_cast<int>(format.channelCount()), format.sampleRate());
    kernel_.setSetUp(true);
    kernel_.clearRamps();
}

void TWWaveTableAudioUnit::deallocateRenderResources() {
    outputBusBuffer_.deallocateBuffer();
    TWAudioUnit::deallocateRenderResources();
}

platform::InternalRenderBlock TWWaveTableAudioUnit::internalRenderBlock() const {
    return tw::bufferedOutputRenderBlock(&outputBusBuffer_, &kernel_);
}

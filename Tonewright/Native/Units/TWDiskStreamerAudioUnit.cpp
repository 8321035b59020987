/*
 * Publishes the streamer's parameters and renders its kernel through a buffered output bus.
 * Creation initialises the kernel and builds the tree; allocation initialises it again with the
 * output format then in force and marks it set up. The render block wraps the shared
 * buffered-output block and shares the unit's kernel and bus with it.
 */
#include "Tonewright/Native/Units/TWDiskStreamerAudioUnit.hpp"

#include <memory>
#include <vector>

#include "Tonewright/Native/Base/AUParameterExt.hpp"

namespace {

// One row of the table below; the identifier also serves as the display name.
struct PointParameter {
    const char* identifier;
    float initial;
};

// Row order gives the addresses: startPoint is 0 and loopEndPoint 3, which leaves 4 for the
// volume.
constexpr PointParameter kPoints[] = {{"startPoint", 0}, {"endPoint", 1}, {"loopStartPoint", 0}, {"loopEndPoint", 1}};

} // namespace

void TWDiskStreamerAudioUnit::createParameters() {
    const platform::AudioFormat format = publishBufferedOutputBus(outputBusBuffer_);
    kernel_.init(static_cast<int>(format.channelCount()), format.sampleRate());
    std::vector<std::shared_ptr<platform::ParameterNode>> children;
    platform::AUParameterAddress address = 0;
    for (const PointParameter& point : kPoints) {
        auto parameter = tw::parameterWithIdentifier(point.identifier, point.identifier, address++, 0, 1,
                                                     platform::ParameterUnit::Generic, 0);
        parameter->setValue(point.initial);
        children.push_back(std::move(parameter));
    }
    auto volume = tw::parameterWithIdentifier("volume", "volume", TWDiskStreamerDSPKernel::kVolumeAddress, 0,
                                              TWDiskStreamerDSPKernel::kMaximumVolume, platform::ParameterUnit::Generic, 0);
    volume->setValue(1);
    // The observer is not installed yet, so the initial volume must be given to the kernel by
    // hand.
    kernel_.setVolumeTarget(volume->value());
    children.push_back(std::move(volume));
    auto tree = tw::treeWithChildren(std::move(children));
    TWDiskStreamerDSPKernel* kernel = &kernel_;
    tree->setImplementorValueObserver([kernel](platform::Parameter& parameter, platform::AUValue value) {
        // Changes to the four points are ignored here, and the provider below answers 0 for them.
        if (parameter.address() == TWDiskStreamerDSPKernel::kVolumeAddress) kernel->setVolumeTarget(value);
    });
    tree->setImplementorValueProvider([kernel](const platform::Parameter& parameter) -> platform::AUValue {
        return parameter.address() == TWDiskStreamerDSPKernel::kVolumeAddress ? kernel->volumeTarget() : 0.0F;
    });
    setParameterTree(std::move(tree));
}

void TWDiskStreamerAudioUnit::allocateRenderResources() {
    TWAudioUnit::allocateRenderResources();
    const platform::AudioFormat format = allocateBufferedOutputBus(outputBusBuffer_);
    kernel_.init(static_cast<int>(format.channelCount()), format.sampleRate());
    // Comes after init, so the kernel reports itself set up only once it has the output format.
    kernel_.setSetUp(true);
    kernel_.clearRamps();
}

void TWDiskStreamerAudioUnit::deallocateRenderResources() {
    outputBusBuffer_.deallocateBuffer();
    TWAudioUnit::deallocateRenderResources();
}

platform::InternalRenderBlock TWDiskStreamerAudioUnit::internalRenderBlock() const {
    return [this, render = tw::bufferedOutputRenderBlock(&outputBusBuffer_, &kernel_)](
               platform::RenderActionFlags& flags, const platform::AudioTimeStamp& timestamp, std::uint32_t frameCount,
               platform::AudioNodeBus bus, platform::AudioBufferList& output, const platform::RenderEvent* events,
               const platform::RenderPullInputBlock& pull) -> platform::OSStatus {
        // Read again on every pass, so a switch between offline and live rendering takes effect at
        // the next one. The block holds this, so the unit must outlive it.
        kernel_.setRenderingOffline(isRenderingOffline());
        return render(flags, timestamp, frameCount, bus, output, events, pull);
    };
}

/*
 * Implements the buffer handling and render cycle shared by audio units, and layers on it a unit
 * that forwards its work to a DSP kernel. Initialization creates the busses and the kernel;
 * allocation checks the formats, sizes the buffers and builds the processing block; each render
 * pulls input, finds output memory, runs that block and reports silence. The kernel unit replaces
 * the block with one that hands buffers and events to its kernel, and passes control calls on to
 * it. Without a kernel, audio is copied through.
 */
#include "Tonewright/Native/Base/BufferedAudioUnit.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <typeinfo>
#include <utility>

#include "Platform/Audio/MixKernels.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"
#include "Tonewright/Native/Base/AUParameterExt.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"

namespace {

std::shared_ptr<platform::AudioUnitBusArray> busArray(platform::AudioUnit& unit, platform::AudioUnitBusType type,
                                                      const platform::AudioFormat& format) {
    return std::make_shared<platform::AudioUnitBusArray>(
        unit, type, std::vector<std::shared_ptr<platform::AudioUnitBus>>{platform::AudioUnitBus::make(format)});
}

} // namespace

// MARK: BufferedAudioUnit

BufferedAudioUnit::BufferedAudioUnit(const platform::ComponentDescription& description, std::uint32_t options)
    : platform::AudioUnit(description, options) {}

BufferedAudioUnit::~BufferedAudioUnit() = default;

// Overrides call this first and add their own parts afterwards. The input bus is optional, and a
// null inputBusArray_ later means that there is no input format to compare.
void BufferedAudioUnit::initializeUnit() {
    const platform::AudioFormat format = TWSettings::audioFormat();
    if (shouldAllocateInputBus()) {
        inputBusArray_ = busArray(*this, platform::AudioUnitBusType::Input, format);
        setInputBusses(inputBusArray_);
    }
    outputBusArray_ = busArray(*this, platform::AudioUnitBusType::Output, format);
    setOutputBusses(outputBusArray_);
    clearOutputBuffer_ = shouldClearOutputBuffer();
}

void BufferedAudioUnit::allocateRenderResources() {
    platform::AudioUnit::allocateRenderResources();
    const platform::AudioFormat outputFormat = (*outputBusArray_)[0].format();
    if (inputBusArray_ && (*inputBusArray_)[0].format() != outputFormat) {
        const std::string message = tw::unqualifiedTypeName(typeid(*this)) + " input format must match output format";
        OSLog::general().write(platform::LogType::Error, message);
        // The platform's allocation has already run here, so its allocated state is taken back
        // before the error leaves.
        setRenderResourcesAllocated(false);
        throw platform::Error::osStatus(platform::AudioUnitStatus::FormatNotSupported);
    }
    // Allocation follows deallocation (the platform's allocation deallocates first).
    bufferFrames_ = maximumFramesToRender();
    // Room for every channel a render may carry, whatever the format's count: a host may bring
    // more buffers than the format has channels.
    bufferChannels_ = std::max(outputFormat.channelCount(), kMaxChannelCount);
    // Widening the first factor makes the whole product a size_t, so it cannot wrap at 32 bits.
    const std::size_t samples = std::size_t{bufferChannels_} * bufferFrames_;
    if (shouldAllocateInputBus()) inputBuffer_.assign(samples, 0.0F);
    // A unit that works in place and has an input gets no output buffer: renderCycle then offers
    // the host the input buffer instead.
    if (!canProcessInPlace() || !inputBusArray_) outputBuffer_.assign(samples, 0.0F);
    // This virtual call lets a derived class supply its own block, built for the format that both
    // busses now share.
    processEventsBlock_ = processEventsBlock(outputFormat);
}

// With bufferFrames_ at 0, renderCycle turns away each call that carries frames before it touches
// the emptied buffers.
void BufferedAudioUnit::deallocateRenderResources() {
    inputBuffer_ = {};
    outputBuffer_ = {};
    bufferFrames_ = 0;
    bufferChannels_ = 0;
    platform::AudioUnit::deallocateRenderResources();
}

// The default processing copies input to output buffer by buffer and zeroes each output that has
// no matching input. With one input buffer and two output buffers, the first is copied and the
// second is silent; with no input list both are silent.
TWProcessEventsBlock BufferedAudioUnit::processEventsBlock(const platform::AudioFormat& /*format*/) {
    return [](const platform::AudioBufferList* inputList, platform::AudioBufferList& outputList,
              const platform::AudioTimeStamp&, std::uint32_t, const platform::RenderEvent*) {
        for (std::uint32_t i = 0; i < outputList.numberBuffers; ++i) {
            platform::AudioBuffer& out = outputList.buffers[i];
            if (out.data == nullptr) continue;
            if (inputList != nullptr && i < inputList->numberBuffers && inputList->buffers[i].data != nullptr) {
                const platform::AudioBuffer& in = inputList->buffers[i];
                // In-place rendering makes the two pointers equal, where a copy is needless and
                // memcpy does not permit the overlap. Taking the smaller byte size keeps the copy
                // inside both buffers.
                if (in.data != out.data) std::memcpy(out.data, in.data, std::min(in.dataByteSize, out.dataByteSize));
            } else {
                std::memset(out.data, 0, out.dataByteSize);
            }
        }
    };
}

// The block holds a plain pointer to the unit, so it must not be called after the unit is gone.
// The cast is needed because rendering changes the unit's buffers while this getter is const.
platform::InternalRenderBlock BufferedAudioUnit::internalRenderBlock() const {
    auto* self = const_cast<BufferedAudioUnit*>(this);
    return [self](platform::RenderActionFlags& actionFlags, const platform::AudioTimeStamp& timestamp,
                  std::uint32_t frameCount, platform::AudioNodeBus, platform::AudioBufferList& outputData,
                  const platform::RenderEvent* events, const platform::RenderPullInputBlock& pullInputBlock) {
        return self->renderCycle(actionFlags, timestamp, frameCount, outputData, events, pullInputBlock);
    };
}

// Runs one render in a fixed order: check the size, pull the input, settle where the output goes,
// clear what needs clearing, process, then report silence. An error return comes before the output
// is touched. Being noexcept, it ends the program if the pull or the processing block throws.
platform::OSStatus BufferedAudioUnit::renderCycle(platform::RenderActionFlags& actionFlags,
                                                  const platform::AudioTimeStamp& timestamp, std::uint32_t frameCount,
                                                  platform::AudioBufferList& outputData,
                                                  const platform::RenderEvent* events,
                                                  const platform::RenderPullInputBlock& pullInputBlock) noexcept {
    // The buffers hold bufferFrames_ samples per channel, so a larger request would run past their
    // end.
    if (frameCount > bufferFrames_) return platform::AudioUnitStatus::TooManyFramesToProcess;
    const std::uint32_t hostBuffers = outputData.numberBuffers;
    // No more channels than the sample buffers were sized for.
    const std::uint32_t channelCount = std::min({hostBuffers, bufferChannels_, kMaxChannelCount});
    const std::uint32_t bytes = frameCount * static_cast<std::uint32_t>(sizeof(float));

    platform::AudioBufferList inputList;
    platform::AudioBufferList* input = nullptr;
    platform::RenderActionFlags pullFlags = 0;
    // A non-empty input buffer is what marks a unit with an input; a generator skips the pull and
    // hands its block a null input list.
    if (!inputBuffer_.empty()) {
        if (!pullInputBlock) return platform::AudioUnitStatus::NoConnection;
        inputList.numberBuffers = channelCount;
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            // Channels are packed frameCount apart, not bufferFrames_ apart: at 256 frames channel
            // 1 begins at sample 256. This fits because neither the frame count nor the channel
            // count exceeds the allocated size.
            inputList.buffers[c] = {1, bytes, const_cast<float*>(inputBuffer_.data()) + std::size_t{c} * frameCount};
        }
        const platform::OSStatus status = pullInputBlock(pullFlags, timestamp, frameCount, 0, inputList);
        if (status != platform::AudioUnitStatus::NoErr) return status;
        input = &inputList;
    }

    // A null first buffer means that the host wants the unit to provide the memory. The pointers
    // lent here belong to the unit and are reused by the next render.
    if (hostBuffers > 0 && outputData.buffers[0].data == nullptr) {
        float* own = !outputBuffer_.empty() ? const_cast<float*>(outputBuffer_.data())
                                            : const_cast<float*>(inputBuffer_.data());
        const std::uint32_t blockBytes = outputData.buffers[0].dataByteSize;
        // The channel spacing follows the host's byte size: 2048 bytes give 512 floats, so channel
        // 1 begins at sample 512. When that equals frameCount, each output channel of an in-place
        // unit lies exactly on its input channel.
        const std::uint32_t blockFloats = std::min<std::uint32_t>(blockBytes / sizeof(float), bufferFrames_);
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            outputData.buffers[c].data = own + std::size_t{c} * blockFloats;
            outputData.buffers[c].dataByteSize = blockFloats * static_cast<std::uint32_t>(sizeof(float));
        }
    }
    // Buffers past the channel limit are not rendered: they carry silence.
    for (std::uint32_t c = channelCount; c < hostBuffers; ++c) {
        if (outputData.buffers[c].data != nullptr) std::memset(outputData.buffers[c].data, 0, bytes);
    }
    if (clearOutputBuffer_) {
        // Done before processing, so that a block which adds to its output starts from zero.
        for (std::uint32_t c = 0; c < channelCount; ++c) std::memset(outputData.buffers[c].data, 0, bytes);
    }

    const std::uint32_t savedCount = outputData.numberBuffers;
    // The block sees just the channels that have room in the sample buffers; the host's own count
    // is put back afterwards.
    outputData.numberBuffers = channelCount;
    processEventsBlock_(input, outputData, timestamp, frameCount, events);
    outputData.numberBuffers = savedCount;
    // Every rendered channel is silence (the rest), and so are those past the limit. From a silent
    // input, an output of zeros (a unit without memory, or one whose memory has emptied) is
    // flagged too, so that the mixers after it skip it; a sounding output is told by its first
    // sample, mostly.
    if (channelCount == hostBuffers &&
        (restedSilent(frameCount) || ((pullFlags & platform::RenderAction::OutputIsSilence) != 0 &&
                                      zeros(outputData, channelCount, frameCount)))) {
        // The flag is added to those already set. It is withheld when the host brought more
        // buffers than were rendered, even if these are all zero.
        actionFlags |= platform::RenderAction::OutputIsSilence;
    }
    return platform::AudioUnitStatus::NoErr;
}

// Testing the first sample before the full scan makes the usual sounding buffer cheap to reject. A
// channel without memory counts as not silent.
bool BufferedAudioUnit::zeros(const platform::AudioBufferList& list, std::uint32_t channels,
                              std::uint32_t frames) noexcept {
    for (std::uint32_t c = 0; c < channels; ++c) {
        const auto* samples = static_cast<const float*>(list.buffers[c].data);
        if (samples == nullptr || (frames > 0 && samples[0] != 0.0F) || !platform::mixing::silent(samples, frames)) {
            return false;
        }
    }
    return true;
}

// MARK: TWAudioUnitBase

TWAudioUnitBase::TWAudioUnitBase(const platform::ComponentDescription& description, std::uint32_t options)
    : BufferedAudioUnit(description, options) {}

// The unit owns the kernel that initDSP returned; deleting a null one is harmless.
TWAudioUnitBase::~TWAudioUnitBase() { delete kernel_; }

// Derived units return a newly allocated kernel here. The null default leaves a unit that passes
// its input through.
TWDSPBase* TWAudioUnitBase::initDSP(double /*sampleRate*/, std::uint32_t /*channelCount*/) { return nullptr; }

void TWAudioUnitBase::initializeUnit() {
    BufferedAudioUnit::initializeUnit();
    const platform::AudioFormat format = TWSettings::audioFormat();
    // The kernel has to exist before the tree is set, because setParameterTree captures the
    // pointer's current value in its callbacks.
    kernel_ = initDSP(format.sampleRate(), format.channelCount());
    setParameterTree(tw::treeWithChildren({}));
}

// Binds the tree to the kernel before handing it to the platform: writes go to the kernel, and
// reads come from it or give 0 without one. The callbacks hold the kernel pointer by value, so a
// kernel assigned later would not be reached through this tree.
void TWAudioUnitBase::setParameterTree(std::shared_ptr<platform::ParameterTree> tree) {
    if (tree) {
        TWDSPBase* kernel = kernel_;
        tree->setImplementorValueObserver([kernel](platform::Parameter& parameter, platform::AUValue value) {
            if (kernel != nullptr) kernel->setParameter(parameter.address(), value, false);
        });
        tree->setImplementorValueProvider([kernel](const platform::Parameter& parameter) -> platform::AUValue {
            return kernel != nullptr ? kernel->getParameter(parameter.address()) : 0.0F;
        });
        // Replaces the three-decimal formatter installed by treeWithChildren: 440 now reads
        // "440.00". Without a given value the parameter's current one is shown.
        tree->setImplementorStringFromValueCallback(
            [](const platform::Parameter& parameter, std::optional<platform::AUValue> value) {
                char text[64];
                std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value.value_or(parameter.value())));
                return std::string(text);
            });
    }
    BufferedAudioUnit::setParameterTree(std::move(tree));
}

// The kernel is set up again from the output bus, whose format may differ from the one initDSP
// received. A failed base allocation throws before the kernel is touched.
void TWAudioUnitBase::allocateRenderResources() {
    BufferedAudioUnit::allocateRenderResources();
    if (kernel_ == nullptr) return;
    const platform::AudioFormat format = (*outputBusses())[0].format();
    kernel_->init(static_cast<int>(format.channelCount()), format.sampleRate());
    kernel_->reset();
}

// Undoes allocation in reverse order, the kernel before the buffers.
void TWAudioUnitBase::deallocateRenderResources() {
    if (kernel_ != nullptr) kernel_->deinit();
    BufferedAudioUnit::deallocateRenderResources();
}

// The block captures the kernel pointer, not the unit, so it stays usable just as long as the
// kernel lives. It is built before the kernel's init runs, which is fine because nothing is read
// from the kernel until a render.
TWProcessEventsBlock TWAudioUnitBase::processEventsBlock(const platform::AudioFormat& format) {
    TWDSPBase* kernel = kernel_;
    if (kernel == nullptr) return BufferedAudioUnit::processEventsBlock(format);
    return [kernel](const platform::AudioBufferList* inputList, platform::AudioBufferList& outputList,
                    const platform::AudioTimeStamp& timestamp, std::uint32_t frameCount,
                    const platform::RenderEvent* events) {
        kernel->setBuffers(const_cast<platform::AudioBufferList*>(inputList), &outputList);
        // Reset in each cycle, so that restedSilent judges this render alone and not a count left
        // by the one before.
        kernel->restedFrames = 0;
        kernel->processWithEvents(&timestamp, frameCount, events);
    };
}

// True when the kernel rested for the whole render: of 512 frames, 512 rested count as silence and
// 256 do not. An empty render is not reported as silent.
bool TWAudioUnitBase::restedSilent(std::uint32_t frameCount) const noexcept {
    return kernel_ != nullptr && frameCount > 0 && kernel_->restedFrames >= frameCount;
}

float TWAudioUnitBase::parameterWithAddress(std::uint64_t address) const {
    return kernel_ != nullptr ? kernel_->getParameter(address) : 0.0F;
}

void TWAudioUnitBase::setParameterWithAddress(std::uint64_t address, float value) {
    if (kernel_ != nullptr) kernel_->setParameter(address, value, false);
}

// Differs from setParameterWithAddress in the last argument alone, which is true here and false
// there and in the tree's observer.
void TWAudioUnitBase::setParameterImmediatelyWithAddress(std::uint64_t address, float value) {
    if (kernel_ != nullptr) kernel_->setParameter(address, value, true);
}

void TWAudioUnitBase::start() {
    if (kernel_ != nullptr) kernel_->start();
}
void TWAudioUnitBase::stop() {
    if (kernel_ != nullptr) kernel_->stop();
}
void TWAudioUnitBase::stopAfter(double seconds) {
    if (kernel_ != nullptr) kernel_->stopAfter(seconds);
}
void TWAudioUnitBase::clear() {
    if (kernel_ != nullptr) kernel_->clear();
}
void TWAudioUnitBase::initializeConstant(float value) {
    if (kernel_ != nullptr) kernel_->initializeConstant(value);
}
bool TWAudioUnitBase::isPlaying() const { return kernel_ != nullptr && kernel_->isPlaying(); }
bool TWAudioUnitBase::isSetUp() const { return kernel_ != nullptr && kernel_->isSetUp(); }
void TWAudioUnitBase::setupWaveform(std::uint32_t size) {
    if (kernel_ != nullptr) kernel_->setupWaveform(size);
}
// The kernel takes the index first, so the two arguments change places.
void TWAudioUnitBase::setWaveformValue(float value, std::uint32_t index) {
    if (kernel_ != nullptr) kernel_->setWaveformValue(index, value);
}
// The caller gives up the table with this call. Without a kernel it is released with free, so it
// must come from malloc or a relative of it, not from new.
void TWAudioUnitBase::setupAudioFileTable(float* table, std::uint32_t size) {
    if (kernel_ != nullptr) {
        kernel_->setUpTable(table, size);
    } else {
        std::free(table);
    }
}
void TWAudioUnitBase::setPartitionLength(std::int32_t length) {
    if (kernel_ != nullptr) kernel_->setPartitionLength(length);
}
void TWAudioUnitBase::initConvolutionEngine() {
    if (kernel_ != nullptr) kernel_->initConvolutionEngine();
}

// Bypass is the opposite of playing and has no state of its own, so a unit without a kernel
// reports itself as bypassed.
bool TWAudioUnitBase::shouldBypassEffect() const { return !isPlaying(); }

void TWAudioUnitBase::setShouldBypassEffect(bool bypass) {
    if (bypass) {
        stop();
    } else {
        start();
    }
}

// MARK: TWGeneratorAudioUnitBase

void TWGeneratorAudioUnitBase::setupIndividualWaveform(std::uint32_t waveform, std::uint32_t size) {
    if (kernel() != nullptr) kernel()->setupIndividualWaveform(waveform, size);
}
// As with setWaveformValue, index and value change places on the way to the kernel.
void TWGeneratorAudioUnitBase::setIndividualWaveform(std::uint32_t waveform, float value, std::uint32_t index) {
    if (kernel() != nullptr) kernel()->setIndividualWaveformValue(waveform, index, value);
}
void TWGeneratorAudioUnitBase::trigger() {
    if (kernel() != nullptr) kernel()->trigger();
}
void TWGeneratorAudioUnitBase::triggerFrequency(float frequency, float amplitude) {
    if (kernel() != nullptr) kernel()->triggerFrequencyAmplitude(frequency, amplitude);
}
// The type travels as a float, which holds whole numbers exactly up to 16777216.
void TWGeneratorAudioUnitBase::triggerType(std::uint32_t type, float amplitude) {
    if (kernel() != nullptr) kernel()->triggerTypeAmplitude(static_cast<float>(type), amplitude);
}
bool TWGeneratorAudioUnitBase::isLooping() const { return kernel() != nullptr && kernel()->isLooping(); }
void TWGeneratorAudioUnitBase::toggleLooping() {
    if (kernel() != nullptr) kernel()->toggleLooping();
}
void TWGeneratorAudioUnitBase::setTarget(platform::AudioUnit* target) {
    if (kernel() != nullptr) kernel()->setTarget(target);
}
void TWGeneratorAudioUnitBase::addMIDIEvent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, double beat) {
    if (kernel() != nullptr) kernel()->addMIDIEvent(status, data1, data2, beat);
}

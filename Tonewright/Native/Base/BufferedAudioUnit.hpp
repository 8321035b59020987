#pragma once
// The audio-unit bases that own a kernel.
//
// BufferedAudioUnit: one optional input bus and one output bus in the framework's format, its
// own input and output sample buffers, and a render block that pulls the input, prepares the
// output and calls the subclass's processing block.
// TWAudioUnitBase: owns one TWDSPBase kernel, publishes a parameter tree whose values go
// straight to the kernel and forwards the node-level operations to it.
// TWGeneratorAudioUnitBase: the same without an input bus, plus the generator operations.
//
// Threads: construction, allocation and deallocation belong to the thread that manages the
// unit; the render and processing blocks run on the render thread and allocate, lock and throw
// nothing; parameter callbacks run on the thread that sets or reads a value.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"

class TWDSPBase;

/// The processing a BufferedAudioUnit's render block ends with: input list (null without an
/// input bus), output list, time stamp, frame count, event list.
using TWProcessEventsBlock =
    std::function<void(const platform::AudioBufferList* inputList, platform::AudioBufferList& outputList,
                       const platform::AudioTimeStamp& timestamp, std::uint32_t frameCount,
                       const platform::RenderEvent* eventListHead)>;

class BufferedAudioUnit : public platform::AudioUnit {
public:
    /// Channels rendered per call; a host list holding more buffers gets the rest zeroed. The
    /// sample buffers hold this many channels whatever the format's count.
    static constexpr std::uint32_t kMaxChannelCount = 16;

    BufferedAudioUnit(const platform::ComponentDescription& description, std::uint32_t options);
    ~BufferedAudioUnit() override;

    virtual bool shouldAllocateInputBus() const { return true; }
    virtual bool shouldClearOutputBuffer() const { return false; }

    std::shared_ptr<platform::AudioUnitBusArray> inputBusses() const override { return inputBusArray_; }
    std::shared_ptr<platform::AudioUnitBusArray> outputBusses() const override { return outputBusArray_; }

    /// Refuses (platform::Error -10868, logged) an input format that differs from the output's;
    /// sizes the sample buffers and takes the processing block.
    void allocateRenderResources() override;
    void deallocateRenderResources() override;

    /// The base copies each input buffer to the output buffer of the same index, or fills the
    /// output with zeros when there is no input.
    virtual TWProcessEventsBlock processEventsBlock(const platform::AudioFormat& format);
    platform::InternalRenderBlock internalRenderBlock() const override;

    /// Whether the last processing of `frameCount` frames gave silence by rest (the render then
    /// flags its output as silent); the base never does.
    virtual bool restedSilent(std::uint32_t /*frameCount*/) const noexcept { return false; }

    /// Whether the sample buffers exist (for tests and subclasses).
    bool hasInputBuffer() const { return !inputBuffer_.empty(); }
    bool hasOutputBuffer() const { return !outputBuffer_.empty(); }

protected:
    /// Makes the buses from the framework's current format and caches shouldClearOutputBuffer.
    void initializeUnit() override;
    /// The format check is this unit's own (with its log line), not the platform's.
    bool acceptsChannelCounts(std::uint32_t, std::uint32_t) const override { return true; }

private:
    /// The first `channels` buffers of `list` hold ±0 in each of their first `frames` samples.
    static bool zeros(const platform::AudioBufferList& list, std::uint32_t channels, std::uint32_t frames) noexcept;
    platform::OSStatus renderCycle(platform::RenderActionFlags& actionFlags, const platform::AudioTimeStamp& timestamp,
                                   std::uint32_t frameCount, platform::AudioBufferList& outputData,
                                   const platform::RenderEvent* events,
                                   const platform::RenderPullInputBlock& pullInputBlock) noexcept;

    std::shared_ptr<platform::AudioUnitBusArray> inputBusArray_;
    std::shared_ptr<platform::AudioUnitBusArray> outputBusArray_;
    std::vector<float> inputBuffer_;
    std::vector<float> outputBuffer_;
    std::uint32_t bufferFrames_ = 0;
    std::uint32_t bufferChannels_ = 0;
    bool clearOutputBuffer_ = false;
    TWProcessEventsBlock processEventsBlock_;
};

class TWAudioUnitBase : public BufferedAudioUnit {
public:
    TWAudioUnitBase(const platform::ComponentDescription& description, std::uint32_t options);
    /// Deletes the kernel.
    ~TWAudioUnitBase() override;

    /// Subclasses return their factory's kernel; the base makes none.
    virtual TWDSPBase* initDSP(double sampleRate, std::uint32_t channelCount);

    TWDSPBase* kernel() const { return kernel_; }
    TWDSPBase* dsp() const { return kernel_; }

    /// Stores the tree; its values reach the kernel's setParameter (not immediate), reads come
    /// from getParameter, texts use two decimals.
    void setParameterTree(std::shared_ptr<platform::ParameterTree> tree) override;

    /// The kernel is initialised again with output bus 0's format, then reset.
    void allocateRenderResources() override;
    void deallocateRenderResources() override;
    TWProcessEventsBlock processEventsBlock(const platform::AudioFormat& format) override;
    bool canProcessInPlace() const override { return false; }
    /// The kernel gave every frame of its last render as silence by rest.
    bool restedSilent(std::uint32_t frameCount) const noexcept override;

    float parameterWithAddress(std::uint64_t address) const;
    void setParameterWithAddress(std::uint64_t address, float value);
    void setParameterImmediatelyWithAddress(std::uint64_t address, float value);

    virtual void start();
    virtual void stop();
    /// The kernel's stopAfter.
    void stopAfter(double seconds);
    virtual void clear();
    virtual void initializeConstant(float value);
    virtual bool isPlaying() const;
    virtual bool isSetUp() const;
    virtual void setupWaveform(std::uint32_t size);
    virtual void setWaveformValue(float value, std::uint32_t index);
    /// Hands a std::malloc'd buffer of `size` samples to the kernel, which takes it; without a
    /// kernel it is freed.
    virtual void setupAudioFileTable(float* table, std::uint32_t size);
    virtual void setPartitionLength(std::int32_t length);
    virtual void initConvolutionEngine();

    /// Bypassed exactly while the kernel is not playing; bypassing stops it, resuming starts it.
    bool shouldBypassEffect() const override;
    void setShouldBypassEffect(bool bypass) override;

protected:
    /// The buses, the kernel from the framework's format, and an empty tree.
    void initializeUnit() override;

private:
    TWDSPBase* kernel_ = nullptr;
};

class TWGeneratorAudioUnitBase : public TWAudioUnitBase {
public:
    using TWAudioUnitBase::TWAudioUnitBase;

    bool shouldAllocateInputBus() const override { return false; }

    virtual void setupIndividualWaveform(std::uint32_t waveform, std::uint32_t size);
    virtual void setIndividualWaveform(std::uint32_t waveform, float value, std::uint32_t index);
    virtual void trigger();
    virtual void triggerFrequency(float frequency, float amplitude);
    virtual void triggerType(std::uint32_t type, float amplitude);
    virtual bool isLooping() const;
    virtual void toggleLooping();
    virtual void setTarget(platform::AudioUnit* target);
    virtual void addMIDIEvent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, double beat);
};

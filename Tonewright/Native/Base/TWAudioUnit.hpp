#pragma once
// The base of the older native audio units: an output bus in the framework's format, a parameter
// tree that the subclass builds in createParameters(), and tree changes handed to the kernel on
// the render thread as ramp events of `rampDuration` seconds (the kernel's startRamp smooths
// them). Subclasses hold their kernel by value and supply the internal render block.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"

struct TWBufferedBus;

class TWAudioUnit : public platform::AudioUnit {
public:
    TWAudioUnit(const platform::ComponentDescription& description, std::uint32_t options);

    std::shared_ptr<platform::AudioUnitBusArray> inputBusses() const override { return inputBusArray(); }
    std::shared_ptr<platform::AudioUnitBusArray> outputBusses() const override { return outputBusArray(); }

    /// The base's allocation; on success the ramp observer is installed.
    void allocateRenderResources() override;

    /// Seconds; 0 until set. A changed value installs the ramp observer again; NaN is ignored.
    double rampDuration() const;
    void setRampDuration(double seconds);
    /// Installs on the tree a value observer that schedules every value set on a parameter as
    /// a ramp of rampDuration × the output rate samples (saturated to 0 … 2^32 − 1), at once.
    virtual void setUpParameterRamp();
    /// Schedules the value as that observer does, past the tree's lock: how a rendering thread
    /// hands a value to the unit. Allocates, locks and throws nothing.
    void scheduleParameterValue(platform::AUParameterAddress address, platform::AUValue value) const noexcept;

    /// The tree's value provider and value observer.
    platform::ImplementorValueProvider getter() const;
    platform::ImplementorValueObserver setter() const;

    virtual void start() {}
    virtual void stop() {}
    virtual bool isPlaying() const { return false; }
    virtual bool isSetUp() const { return false; }

    std::shared_ptr<platform::AudioUnitBus> outputBus() const;
    void setOutputBus(std::shared_ptr<platform::AudioUnitBus> bus);
    std::shared_ptr<platform::AudioUnitBusArray> inputBusArray() const;
    void setInputBusArray(std::shared_ptr<platform::AudioUnitBusArray> array);
    std::shared_ptr<platform::AudioUnitBusArray> outputBusArray() const;
    void setOutputBusArray(std::shared_ptr<platform::AudioUnitBusArray> array);
    platform::AudioFormat defaultFormat() const;
    void setDefaultFormat(const platform::AudioFormat& format);

protected:
    /// The default format from the settings, createParameters(), then the output bus and its array.
    void initializeUnit() override;
    /// Subclasses build their parameter tree here; the base does nothing.
    virtual void createParameters() {}
    /// An empty parameter tree whose observer and provider do nothing (values read 0).
    void installEmptyParameterTree();
    /// For units that render into a buffered output bus: the settings' ramp duration and default
    /// format, then `bus` set up in that format (at most 2 channels) and published as the only
    /// output bus. Returns the format.
    platform::AudioFormat publishBufferedOutputBus(TWBufferedBus& bus);
    /// After the base's allocation: `bus` set up again in the output format when that changed,
    /// and its buffer for maximumFramesToRender frames. Returns the output format.
    platform::AudioFormat allocateBufferedOutputBus(TWBufferedBus& bus);

private:
    mutable std::mutex mutex_;
    double rampDuration_ = 0;
    platform::ScheduleParameterBlock schedule_;
    /// The observer's ramp, for scheduleParameterValue.
    std::atomic<std::uint32_t> rampFrames_{0};
    std::shared_ptr<platform::AudioUnitBus> outputBus_;
    std::shared_ptr<platform::AudioUnitBusArray> inputBusArray_;
    std::shared_ptr<platform::AudioUnitBusArray> outputBusArray_;
    platform::AudioFormat defaultFormat_;
};

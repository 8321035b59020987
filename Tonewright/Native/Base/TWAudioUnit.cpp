/*
 * Connects an audio unit's parameter tree to the render schedule and keeps its buses, default
 * format and ramp length. A value set on the tree goes to the installed observer, which schedules
 * it as a ramp; scheduleParameterValue gives a rendering thread the same ramp from an atomic frame
 * count. One non-recursive mutex guards the buses, format and duration, so a method releases it
 * before calling another that locks it.
 */
#include "Tonewright/Native/Base/TWAudioUnit.hpp"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Base/AUParameterExt.hpp"
#include "Tonewright/Native/Base/BufferedBus.hpp"

// The schedule block is fetched once and not replaced afterwards, so scheduleParameterValue can
// call it without the mutex.
TWAudioUnit::TWAudioUnit(const platform::ComponentDescription& description, std::uint32_t options)
    : platform::AudioUnit(description, options), schedule_(platform::AudioUnit::scheduleParameterBlock()) {}

void TWAudioUnit::initializeUnit() {
    setDefaultFormat(platform::AudioFormat::standard(TWSettings::sampleRate(), TWSettings::channelCount()));
    createParameters();
    // The default format is read back only now, so one that createParameters() sets reaches the
    // bus.
    auto bus = platform::AudioUnitBus::make(defaultFormat());
    setOutputBus(bus);
    setOutputBusArray(std::make_shared<platform::AudioUnitBusArray>(
        *this, platform::AudioUnitBusType::Output, std::vector<std::shared_ptr<platform::AudioUnitBus>>{bus}));
}

void TWAudioUnit::allocateRenderResources() {
    platform::AudioUnit::allocateRenderResources();
    // setOutputBus does not recompute the ramp; this call brings its frame count in line with the
    // bus's present rate.
    setUpParameterRamp();
}

double TWAudioUnit::rampDuration() const {
    std::lock_guard lock(mutex_);
    return rampDuration_;
}

void TWAudioUnit::setRampDuration(double seconds) {
    if (std::isnan(seconds)) return; // keeps the duration it has
    {
        std::lock_guard lock(mutex_);
        if (rampDuration_ == seconds) return;
        rampDuration_ = seconds;
    }
    // Runs after the lock is released: setUpParameterRamp locks the same mutex through outputBus()
    // and rampDuration(), and locking it twice on one thread would deadlock.
    setUpParameterRamp();
}

void TWAudioUnit::setUpParameterRamp() {
    auto tree = parameterTree();
    auto bus = outputBus();
    if (!tree || !bus) return;
    // Saturated to the ramp frames of an event: no ramp below 0, the longest ramp for huge values.
    const double samples = rampDuration() * bus->format().sampleRate();
    // 0.5 s at 48000 Hz gives 24000 frames. Written as !(samples > 0), the first test also sends
    // NaN to 0, as from an infinite duration times a rate of 0. The upper bound is tested before
    // the cast, since converting a double beyond the integer's range is undefined.
    const auto rampSamples =
        !(samples > 0) ? 0u
        : samples >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())
            ? std::numeric_limits<std::uint32_t>::max()
            : static_cast<std::uint32_t>(samples);
    rampFrames_.store(rampSamples, std::memory_order_relaxed);
    // The observer holds copies of the block and the frame count, so a new duration or rate
    // reaches the tree only when another observer is installed.
    tree->setImplementorValueObserver(
        [schedule = scheduleParameterBlock(), rampSamples](platform::Parameter& parameter, platform::AUValue value) {
            schedule(platform::kEventSampleTimeImmediate, rampSamples, parameter.address(), value);
        });
}

void TWAudioUnit::scheduleParameterValue(platform::AUParameterAddress address, platform::AUValue value) const noexcept {
    schedule_(platform::kEventSampleTimeImmediate, rampFrames_.load(std::memory_order_relaxed), address, value);
}

platform::ImplementorValueProvider TWAudioUnit::getter() const {
    auto tree = parameterTree();
    return tree ? tree->implementorValueProvider() : platform::ImplementorValueProvider{};
}

platform::ImplementorValueObserver TWAudioUnit::setter() const {
    auto tree = parameterTree();
    return tree ? tree->implementorValueObserver() : platform::ImplementorValueObserver{};
}

std::shared_ptr<platform::AudioUnitBus> TWAudioUnit::outputBus() const {
    std::lock_guard lock(mutex_);
    return outputBus_;
}

void TWAudioUnit::setOutputBus(std::shared_ptr<platform::AudioUnitBus> bus) {
    std::lock_guard lock(mutex_);
    outputBus_ = std::move(bus);
}

std::shared_ptr<platform::AudioUnitBusArray> TWAudioUnit::inputBusArray() const {
    std::lock_guard lock(mutex_);
    return inputBusArray_;
}

void TWAudioUnit::setInputBusArray(std::shared_ptr<platform::AudioUnitBusArray> array) {
    {
        std::lock_guard lock(mutex_);
        inputBusArray_ = array;
    }
    // inputBusses() locks the same mutex, so the base gets the array only after the lock is gone.
    setInputBusses(std::move(array));
}

std::shared_ptr<platform::AudioUnitBusArray> TWAudioUnit::outputBusArray() const {
    std::lock_guard lock(mutex_);
    return outputBusArray_;
}

void TWAudioUnit::setOutputBusArray(std::shared_ptr<platform::AudioUnitBusArray> array) {
    {
        std::lock_guard lock(mutex_);
        outputBusArray_ = array;
    }
    setOutputBusses(std::move(array));
}

platform::AudioFormat TWAudioUnit::defaultFormat() const {
    std::lock_guard lock(mutex_);
    return defaultFormat_;
}

void TWAudioUnit::setDefaultFormat(const platform::AudioFormat& format) {
    std::lock_guard lock(mutex_);
    defaultFormat_ = format;
}

// A later setUpParameterRamp installs the scheduling observer on this tree too; it leaves the
// provider alone, so values still read 0.
void TWAudioUnit::installEmptyParameterTree() {
    auto tree = tw::treeWithChildren({});
    tree->setImplementorValueObserver([](platform::Parameter&, platform::AUValue) {});
    tree->setImplementorValueProvider([](const platform::Parameter&) -> platform::AUValue { return 0; });
    setParameterTree(std::move(tree));
}

platform::AudioFormat TWAudioUnit::publishBufferedOutputBus(TWBufferedBus& bus) {
    // While no output bus is set this at most stores the duration; allocateRenderResources
    // installs the ramp later.
    setRampDuration(TWSettings::rampDuration());
    setDefaultFormat(platform::AudioFormat::standard(TWSettings::sampleRate(), TWSettings::channelCount()));
    const platform::AudioFormat format = defaultFormat();
    bus.setUp(format, 2);
    setOutputBus(bus.bus);
    setOutputBusArray(std::make_shared<platform::AudioUnitBusArray>(
        *this, platform::AudioUnitBusType::Output, std::vector<std::shared_ptr<platform::AudioUnitBus>>{bus.bus}));
    return format;
}

// Precondition: an output bus has been set, as publishBufferedOutputBus does, because its format
// is read here.
platform::AudioFormat TWAudioUnit::allocateBufferedOutputBus(TWBufferedBus& bus) {
    const platform::AudioFormat format = outputBus()->format();
    // The buffer lent to hosts that bring no memory has the channels the unit renders.
    if (!bus.bus || bus.bus->format() != format) bus.setUp(format, 2);
    bus.allocateBuffer(maximumFramesToRender());
    return format;
}

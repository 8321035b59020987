/*
 * Code under test reaches the unit here by two routes: the host's descriptor calls lead to a
 * factory that makes a SineUnit, and parameter changes or render events lead into that unit's
 * frequency and gain. Each render first walks its event list, then notes what it saw in the next
 * free record, then writes the sine and returns the chosen status. The tests read the records back
 * through copies. The records and their count are plain members, so they may be read or cleared
 * only while no render is running.
 */
#pragma once
// The glue's tests: a stereo sine unit whose frequency and gain are tree parameters, which records
// what each render saw (frames, sample time, events, host-block answers, offline flag) in
// preallocated storage, and a host that drives a descriptor through its function pointers with a
// hand-made urid:map and options.

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/LV2Plugin.hpp"
#include "Platform/AudioUnit/LV2Turtle.hpp"
#include "tests/platform/lv2/LV2TestSupport.hpp"

namespace kxtest::lv2 {

/// One render event as the unit saw it.
struct GlueEvent {
    platform::RenderEventType type{};
    std::int64_t time = 0;
    std::array<std::uint8_t, 3> midi{};
    // Filled for parameter events only, as the MIDI bytes are for MIDI events; the other fields
    // stay zero, so whole events can be compared.
    std::uint64_t address = 0;
    float value = 0;

    // Compares each field, the float value exactly, so an expected event must hold the very float
    // the host wrote.
    friend bool operator==(const GlueEvent&, const GlueEvent&) = default;
};

/// What one render call saw.
struct GlueRender {
    static constexpr std::size_t kMaxEvents = 8;
    std::uint32_t frames = 0;
    double sampleTime = 0;
    std::size_t eventCount = 0;
    std::array<GlueEvent, kMaxEvents> events{};
    // The block's own answer. The numbers after it stay 0 when the block answers false without
    // writing them.
    bool hasContext = false;
    double tempo = 0;
    double beat = 0;
    bool hasTransport = false;
    std::uint32_t transportFlags = 0;
    bool offline = false;

    // Builds a vector, so it belongs to the checks after a render, not inside one.
    std::vector<GlueEvent> eventList() const { return {events.begin(), events.begin() + eventCount}; }
};

/// gain × sin(2π f n / rate), with n counted from the first render after allocation.
class SineUnit : public platform::AudioUnit {
public:
    // By address the order would be frequency, spare, gain, while the tree lists gain, frequency,
    // spare. A port numbering sorted by address would therefore show up in the tests.
    static constexpr platform::AUParameterAddress kGain = 30;
    static constexpr platform::AUParameterAddress kFrequency = 10;
    static constexpr platform::AUParameterAddress kSpare = 20;
    // Renders past this many still sound but leave no record until clearRenders or a new
    // allocation frees the slots.
    static constexpr std::size_t kMaxRenders = 64;

    SineUnit(const platform::ComponentDescription& description, std::uint32_t options, double rate)
        : platform::AudioUnit(description, options), rate_(rate) {}
    ~SineUnit() override {
        // Runs in the destructor's body, while this class's members and the base are still alive.
        if (onRelease) onRelease();
    }

    /// Called from the destructor.
    std::function<void()> onRelease;

    /// A status other than NoErr makes every render fail with it; NaN makes it render NaN.
    std::atomic<platform::OSStatus> failWith{0};
    std::atomic<bool> renderNaN{false};
    /// Thrown from allocateRenderResources while set.
    std::atomic<bool> refuseAllocation{false};

    std::vector<GlueRender> renders() const { return {renders_.begin(), renders_.begin() + renderCount_}; }
    // Drops only the count; the old records stay in place and are overwritten by the next renders.
    void clearRenders() { renderCount_ = 0; }
    double frequency() const { return frequency_.load(); }
    float gain() const { return gain_.load(); }

    void allocateRenderResources() override {
        // Thrown ahead of the base call, so a refused allocation leaves the base class untouched.
        if (refuseAllocation) throw std::runtime_error("no resources today");
        platform::AudioUnit::allocateRenderResources();
        // Fetched once here and kept, so that a render only calls them.
        context_ = musicalContextBlock();
        transport_ = transportStateBlock();
        renderCount_ = 0;
        // Each allocation starts the sine at sample 0 again and discards the earlier records.
        phase_ = 0;
    }

    platform::InternalRenderBlock internalRenderBlock() const override {
        // The block is made from a const method, but rendering moves the phase and writes records.
        // It holds a bare pointer, so it must not be called once the unit is gone.
        auto* self = const_cast<SineUnit*>(this);
        return [self](platform::RenderActionFlags&, const platform::AudioTimeStamp& timestamp, std::uint32_t frames,
                      platform::AudioNodeBus, platform::AudioBufferList& output, const platform::RenderEvent* events,
                      const platform::RenderPullInputBlock&) noexcept {
            return self->renderSine(timestamp, frames, output, events);
        };
    }

protected:
    void initializeUnit() override {
        using platform::ParameterTree;
        using platform::ParameterUnit;
        auto gain = ParameterTree::createParameter("gain", "Gain", kGain, 0, 1, ParameterUnit::Generic, std::nullopt, 0,
                                                   {}, {});
        auto frequency = ParameterTree::createParameter("frequency", "Frequency", kFrequency, 20, 20000,
                                                        ParameterUnit::Hertz, std::nullopt, 0, {}, {});
        auto spare = ParameterTree::createParameter("spare", "Spare", kSpare, 0, 10, ParameterUnit::Generic,
                                                    std::nullopt, 0, {}, {});
        // The tree has no observer yet, so these values do not reach frequency_ and gain_; the
        // members' own starting values must match them.
        gain->setValueFromUnit(0.5f);
        frequency->setValueFromUnit(440);
        spare->setValueFromUnit(1);
        // Values set from outside reach the sine as a host's render events do.
        auto tree = ParameterTree::createTree({gain, frequency, spare});
        tree->setImplementorValueObserver(
            [this](platform::Parameter& parameter, platform::AUValue value) { apply(parameter.address(), value); });
        setParameterTree(tree);
        // Zero, a negative rate and NaN all fail the comparison, so the bus still gets a valid
        // format at 44100.
        setOutputBusses(std::make_shared<platform::AudioUnitBusArray>(
            *this, platform::AudioUnitBusType::Output,
            std::vector{platform::AudioUnitBus::make(platform::AudioFormat::standard(rate_ > 0 ? rate_ : 44100, 2))}));
        // The glue tests count on this limit: a run of 8192 frames gives two renders of 4096, one
        // of 5000 gives 4096 and 904.
        setMaximumFramesToRender(4096);
    }

private:
    void apply(platform::AUParameterAddress address, float value) noexcept {
        // Reached from the tree's observer as well as from a render, hence the atomics. Other
        // addresses, such as kSpare, change nothing in the sound.
        if (address == kFrequency) frequency_.store(value);
        if (address == kGain) gain_.store(value);
    }

    platform::OSStatus renderSine(const platform::AudioTimeStamp& timestamp, std::uint32_t frames,
                                  platform::AudioBufferList& output, const platform::RenderEvent* events) noexcept {
        GlueRender record;
        record.frames = frames;
        record.sampleTime = timestamp.sampleTime;
        // The head is shared by the event kinds, so the type and the link can be read before the
        // kind is known.
        for (const platform::RenderEvent* event = events; event != nullptr; event = event->head.next) {
            GlueEvent seen;
            seen.type = event->head.eventType;
            seen.time = event->head.eventSampleTime;
            if (seen.type == platform::RenderEventType::MIDI) {
                seen.midi = {event->MIDI.data[0], event->MIDI.data[1], event->MIDI.data[2]};
            } else if (seen.type == platform::RenderEventType::Parameter) {
                seen.address = event->parameter.parameterAddress;
                seen.value = event->parameter.value;
                // Takes effect for the whole render whatever the event's time, because the step
                // and gain are read after this loop.
                apply(seen.address, seen.value);
            }
            // Events beyond the eighth are still applied above; only their record is dropped.
            if (record.eventCount < GlueRender::kMaxEvents) record.events[record.eventCount++] = seen;
        }
        if (context_) record.hasContext = context_(&record.tempo, nullptr, nullptr, &record.beat, nullptr, nullptr);
        if (transport_) record.hasTransport = transport_(&record.transportFlags, nullptr, nullptr, nullptr);
        record.offline = isRenderingOffline();
        if (renderCount_ < kMaxRenders) renders_[renderCount_++] = record;

        // Taken once per render. A new frequency changes the step but not the phase, so the wave
        // goes on without a jump.
        const double step = 2 * std::numbers::pi * frequency_.load() / rate_;
        const float gain = gain_.load();
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float sample = renderNaN ? NAN : gain * static_cast<float>(std::sin(phase_));
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = sample;
            phase_ += step;
        }
        // The samples are written even when this is an error, so silence at the host's outputs
        // must come from the caller.
        return failWith.load();
    }

    double rate_;
    std::atomic<double> frequency_{440};
    std::atomic<float> gain_{0.5f};
    double phase_ = 0;
    platform::MusicalContextBlock context_;
    platform::TransportStateBlock transport_;
    std::array<GlueRender, kMaxRenders> renders_{};
    std::size_t renderCount_ = 0;
};

/// A host over one descriptor: its URID map, its options (the nominal block length when given)
/// and the features built from them.
class GlueHost {
public:
    explicit GlueHost(const LV2_Descriptor* descriptor, std::optional<std::int32_t> nominalBlockLength = 256,
                      bool withMap = true)
        : descriptor_(descriptor), nominal_(nominalBlockLength.value_or(0)) {
        // The features and options point at members of this object, so it must not be copied or
        // moved while a plugin may read them.
        mapFeature_ = {LV2_URID__map, &map_.map()};
        const LV2_URID intType = map_(LV2_ATOM__Int);
        // Another option first, so the glue must look for its key.
        options_.push_back({LV2_OPTIONS_INSTANCE, 0, map_(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t), intType,
                            &maxBlock_});
        // Without a nominal length the option is left out altogether, which is not the same as
        // offering 0. A negative length is passed on as it is.
        if (nominalBlockLength) {
            options_.push_back({LV2_OPTIONS_INSTANCE, 0, map_(LV2_BUF_SIZE__nominalBlockLength),
                                sizeof(std::int32_t), intType, &nominal_});
        }
        // An entry with key 0 and no value ends an LV2 options array.
        options_.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
        // The array's address is taken after the last push_back, since growing the vector could
        // move it.
        optionsFeature_ = {LV2_OPTIONS__options, options_.data()};
        features_.push_back(&optionsFeature_);
        // Without the feature the plugin cannot map URIs, though the option keys above are mapped
        // all the same.
        if (withMap) features_.push_back(&mapFeature_);
        // LV2 ends the feature list with a null pointer.
        features_.push_back(nullptr);
    }

    UridMap& map() { return map_; }
    const LV2_Feature* const* features() const { return features_.data(); }

    LV2_Handle instantiate(double rate, const char* bundle = "/bundles/test.lv2/") {
        // Gives null when the plugin refuses. Otherwise the caller owns the handle and must pass
        // it to the descriptor's cleanup.
        return descriptor_->instantiate(descriptor_, rate, bundle, features_.data());
    }

private:
    const LV2_Descriptor* descriptor_;
    UridMap map_;
    std::int32_t nominal_;
    std::int32_t maxBlock_ = 8192;
    std::vector<LV2_Options_Option> options_;
    LV2_Feature mapFeature_{};
    LV2_Feature optionsFeature_{};
    std::vector<const LV2_Feature*> features_;
};

/// The expected sine sample n of a run: gain × sin(2π f n / rate).
inline float sineSample(double gain, double frequency, double rate, std::int64_t n) {
    // Works from n directly, while the unit adds up its phase step by step, so the two are
    // compared with a tolerance. For gain 0.5, 440 Hz, 48 kHz and n = 1 this is 0.5 × sin(0.0576),
    // about 0.0288.
    return static_cast<float>(gain * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / rate));
}

} // namespace kxtest::lv2

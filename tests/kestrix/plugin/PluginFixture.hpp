#pragma once
// The plug-in's unit made as the LV2 glue makes it (the session's hardware values at the host's
// rate, then AudioUnit::make), on private folders, virtual time and the in-process MIDI back end,
// with the app's notifications recorded; host output buffers and hand-built render-event lists.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "KestrixAU/AudioUnit/Drelmont_AudioUnit.hpp"
#include "KestrixAU/LV2/KestrixPlugin.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/AudioUnit/RenderEvent.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/Spectrum.hpp"
#include "tests/support/TempFolders.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace kxplugin {

/// Two host channels of `frames` frames, and the buffer list over them.
struct HostOutput {
    std::vector<float> left, right;
    platform::AudioBufferList list;

    explicit HostOutput(std::uint32_t frames) : left(frames, 0.0f), right(frames, 0.0f) {
        list.numberBuffers = 2;
        list.buffers[0] = {1, static_cast<std::uint32_t>(frames * sizeof(float)), left.data()};
        list.buffers[1] = {1, static_cast<std::uint32_t>(frames * sizeof(float)), right.data()};
    }
};

/// A render-event list built by hand: events in the order added, linked in that order.
class EventList {
public:
    EventList() { events_.reserve(64); }
    EventList& midi(std::uint8_t status, std::uint8_t data1 = 0, std::uint8_t data2 = 0) {
        platform::RenderEvent& event = append(platform::RenderEventType::MIDI);
        event.MIDI.length = 3;
        event.MIDI.data[0] = status;
        event.MIDI.data[1] = data1;
        event.MIDI.data[2] = data2;
        return *this;
    }
    /// The sample time of the event added last.
    EventList& at(platform::AUEventSampleTime time) {
        events_.back().head.eventSampleTime = time;
        return *this;
    }
    EventList& parameter(platform::AUParameterAddress address, float value, bool ramp = false) {
        platform::RenderEvent& event =
            append(ramp ? platform::RenderEventType::ParameterRamp : platform::RenderEventType::Parameter);
        event.parameter.parameterAddress = address;
        event.parameter.value = value;
        event.parameter.rampDurationSampleFrames = ramp ? 4800 : 0;
        return *this;
    }
    EventList& sysEx(const std::uint8_t* bytes, std::uint16_t length) {
        platform::RenderEvent& event = append(platform::RenderEventType::MIDISysEx);
        event.sysEx.length = length;
        event.sysEx.data = bytes;
        return *this;
    }
    /// The head of the list, null when empty.
    const platform::RenderEvent* head() {
        for (std::size_t i = 0; i + 1 < events_.size(); ++i) events_[i].head.next = &events_[i + 1];
        if (!events_.empty()) events_.back().head.next = nullptr;
        return events_.empty() ? nullptr : &events_[0];
    }

private:
    platform::RenderEvent& append(platform::RenderEventType type) {
        events_.emplace_back();
        platform::RenderEvent& event = events_.back();
        event = platform::RenderEvent{};
        event.head.eventType = type;
        event.head.eventSampleTime = 0;
        return event;
    }
    std::vector<platform::RenderEvent> events_;
};

/// "zindle" + key: the identifier a preset stores a parameter under.
inline ParameterValuePair presetPair(BaseParameter parameter, float value) {
    return {std::string(InstrumentParameter::identifierPrefix) + std::string(parameter.key()), value};
}

/// Layer 2 alone, in oscillator mode on the pulse wave (no sound files), no envelope ramps, no
/// sequencer, no effects.
inline InstrumentPreset pulsePreset() {
    using P = BaseParameter;
    InstrumentPreset preset("Plug-in pulse");
    preset.parameterValues = {
        presetPair(P::layer2OscMode, 0),   presetPair(P::layer2Waveform, 1), presetPair(P::layerMix, 1),
        presetPair(P::layer1Volume, 0.5f), presetPair(P::layer2Volume, 0.5f), presetPair(P::noiseVolume, 0),
        presetPair(P::mainVolume, 0.5f),   presetPair(P::seqEnable, 0),       presetPair(P::arpEnable, 0),
        presetPair(P::attack, 0),          presetPair(P::release, 0),         presetPair(P::attack2, 0),
        presetPair(P::release2, 0),
    };
    return preset;
}

/// The main queue bound to this thread, fresh manager state, private folders, virtual time,
/// in-process MIDI and a recorder of the app's notifications. The unit is made by the test.
class PluginEnvironment {
    bool prepared_ = prepare();

public:
    PluginEnvironment() = default;
    ~PluginEnvironment() {
        unit.reset();
        pump();
        kxtest::restoreManagerState();
        TWSettings::setBufferLength(savedBufferLength_);
    }
    PluginEnvironment(const PluginEnvironment&) = delete;
    PluginEnvironment& operator=(const PluginEnvironment&) = delete;

    /// What the glue does at instantiate, then the factory: the session reports the host's rate
    /// and the I/O duration of `ioFrames` frames.
    std::shared_ptr<Drelmont_AudioUnit> make(double rate, double ioFrames = 256) {
        platform::AudioSession::sharedInstance().setHardwareValues(rate, rate > 0 ? ioFrames / rate : 0);
        return platform::AudioUnit::make<Drelmont_AudioUnit>(kestrix_plugin::componentDescription, 0);
    }

    /// Makes the unit, lets the conductor's start-up tasks run (5 s), loads the pulse preset and
    /// allocates.
    void makePlayable(double rate) {
        unit = make(rate);
        advance(5.0);
        unit->conductor->loadPreset(pulsePreset());
        advance(1.2);
        ASSERT_TRUE(unit->conductor->isPresetLoaded.load());
        unit->allocateRenderResources();
        ASSERT_TRUE(unit->renderResourcesAllocated());
    }

    /// Delivers the real-time posts and console lines and runs the main queue until it is idle.
    static void pump() {
        do {
            LocalNotificationCenter::shared().deliverRealtimePosts();
            drainRealtimeConsole();
        } while (platform::MainQueue::runPending() > 0);
    }
    static void advance(double seconds) {
        platform::Clock::advance(seconds);
        pump();
    }

    kxtest::ScopedFolders folders;
    platform::VirtualTimeScope virtualTime;
    kxtest::NotificationRecorder notifications;
    std::shared_ptr<Drelmont_AudioUnit> unit;

private:
    bool prepare() {
        platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess);
        platform::MainQueue::bindToCurrentThread();
        platform::MainQueue::setWakeHandler({});
        kxtest::restoreManagerState();
        savedBufferLength_ = TWSettings::bufferLength();
        return true;
    }
    TWSettings::BufferLength savedBufferLength_ = TWSettings::BufferLength::samples256;
};

/// Calls the unit's render block as a host's render thread would, for one buffer (with a time
/// stamp of no sample time unless `stamp` gives one).
inline platform::OSStatus callRenderBlock(const platform::InternalRenderBlock& block, std::uint32_t frames,
                                          HostOutput& output, const platform::RenderEvent* events,
                                          const platform::AudioTimeStamp& stamp = {}) {
    platform::RenderActionFlags flags = 0;
    const platform::RenderPullInputBlock pull;
    const platform::RenderThreadScope rendering;
    return block(flags, stamp, frames, 0, output.list, events, pull);
}

inline double rmsOf(const std::vector<float>& samples, std::size_t begin, std::size_t n) {
    double sum = 0;
    for (std::size_t i = begin; i < begin + n; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(n));
}

/// The frames a block-length case plays and the stretch it measures.
inline constexpr std::size_t blockCaseFrames = 3 * 8192, blockCaseBegin = 8192, blockCaseLength = 16384;

/// Note 69 in 256-frame blocks sounds at 440 Hz ± 1, and blocks of 1, 7 and 8192 frames keep its
/// pitch and level within 2 %. `measure(block)` plays the note in blocks of that length and gives
/// {pitch, level} of its output.
template <typename Measure>
void expectBlockLengthsKeepPitchAndLevel(Measure measure) {
    const auto [pitch, level] = measure(256u);
    ASSERT_GT(level, 0.01);
    EXPECT_NEAR(pitch, 440.0, 1.0);
    for (const std::uint32_t block : {1u, 7u, 8192u}) {
        SCOPED_TRACE(block);
        const auto [p, l] = measure(block);
        EXPECT_NEAR(p, pitch, pitch * 0.02);
        EXPECT_NEAR(l, level, level * 0.02);
    }
}

} // namespace kxplugin

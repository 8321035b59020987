#include "KestrixAU/AudioUnit/Drelmont_AudioUnit.hpp"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/AudioUnit/RenderEvent.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Timer.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/MIDI/TWMIDIStatus.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"

namespace drelmont_audio_unit {

/// Posted for every controller change the host sends, before the conductor's channel test.
constexpr std::string_view midiControllerNotification = "MIDIController";

/// The one failure line of initialization.
void logInitFailure() {
    TWLog("Could not init audio unit", TWLogOptions{.log = &OSLog::general(),
                                                     .type = OSLogType::Info,
                                                     .file = "Halvor_AudioUnit",
                                                     .function = "init(componentDescription:options:)",
                                                     .line = 41});
}

/// Unicode code points of Mac OS Roman's bytes 0x80…0xFF.
constexpr std::array<char32_t, 128> macRomanHigh = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string flagsText(std::uint32_t flags) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%#010x", flags);
    return text.data();
}

std::string processName() { return program_invocation_short_name; }

/// The output list moved `offset` frames on and cut to `frames` frames.
platform::AudioBufferList chunkOf(const platform::AudioBufferList& list, std::uint32_t offset,
                                  std::uint32_t frames) noexcept {
    platform::AudioBufferList chunk;
    chunk.numberBuffers = list.numberBuffers;
    for (std::uint32_t k = 0; k < list.numberBuffers && k < platform::AudioBufferList::kMaxBuffers; ++k) {
        chunk.buffers[k].numberChannels = list.buffers[k].numberChannels;
        chunk.buffers[k].data = static_cast<float*>(list.buffers[k].data) + offset;
        chunk.buffers[k].dataByteSize = static_cast<std::uint32_t>(frames * sizeof(float));
    }
    return chunk;
}

/// Whether the host's buffers hold `frames` frames each: the engine can render into parts of them.
/// Otherwise the engine hands back buffers of its own.
bool hostGivesBuffers(const platform::AudioBufferList& list, std::uint32_t frames) noexcept {
    if (list.numberBuffers == 0 || list.numberBuffers > platform::AudioBufferList::kMaxBuffers) return false;
    for (std::uint32_t k = 0; k < list.numberBuffers; ++k) {
        if (list.buffers[k].data == nullptr ||
            list.buffers[k].dataByteSize < static_cast<std::uint64_t>(frames) * sizeof(float))
            return false;
    }
    return true;
}

/// A block's first sample time as events count it; none when the time stamp holds no valid
/// sample time (or one that is no number or out of range).
std::optional<platform::AUEventSampleTime> blockStart(const platform::AudioTimeStamp& timestamp) noexcept {
    constexpr double limit = 0x1p62;
    const double time = timestamp.sampleTime;
    if ((timestamp.flags & platform::TimeStampFlag::SampleTimeValid) == 0 || !std::isfinite(time) ||
        std::abs(time) >= limit)
        return std::nullopt;
    return static_cast<platform::AUEventSampleTime>(time);
}

/// Where in a block of `frames` frames from `start` events act: at their sample time's frame (or
/// their offset, for a time relative to the cycle), held to 0 … frames, and brought down to the
/// grid's frame at or before it. A block of 0 frames places every event at its start.
struct EventPlacement {
    platform::AUEventSampleTime start;
    std::uint32_t frames;
    std::uint32_t grid;

    std::uint32_t frameOf(const platform::RenderEvent& event) const noexcept {
        const platform::AUEventSampleTime time = event.head.eventSampleTime;
        std::uint32_t frame = 0;
        if (platform::isRelativeSampleTime(time)) {
            frame = static_cast<std::uint32_t>(
                std::min<platform::AUEventSampleTime>(time - platform::kEventSampleTimeImmediate, frames));
        } else if (time >= start + frames) {
            frame = frames;
        } else if (time > start) {
            frame = static_cast<std::uint32_t>(time - start);
        }
        return frame < frames ? frame / grid * grid : frame;
    }

    /// The frames inside the block, after its first, at which the list's events act (an event
    /// behind the one before it acting there).
    std::uint32_t splitsOf(const platform::RenderEvent* event) const noexcept {
        std::uint32_t splits = 0;
        for (std::uint32_t at = 0; event != nullptr; event = event->head.next) {
            const std::uint32_t frame = frameOf(*event);
            if (frame > at && frame < frames) ++splits;
            at = std::max(at, frame);
        }
        return splits;
    }
};

/// Stops the engine, lets go of the conductor (stopping its LFO timer, which would otherwise
/// tick on without the unit) and, when the framework still uses this engine, gives the framework
/// a fresh one, so nothing it keeps reaches this unit's graph.
void release(std::shared_ptr<platform::AudioEngine>& engine, std::shared_ptr<Conductor>& conductor) noexcept {
    if (engine) {
        try {
            engine->stop();
        } catch (const std::exception&) {
        }
    }
    if (conductor) {
        conductor->stopLFOTimer();
        conductor.reset();
    }
    if (engine && TWManager::engine() == engine) TWManager::shutdown();
    engine.reset();
}

} // namespace drelmont_audio_unit

// The platform base is constructed before anything here runs; it cannot fail. Any later step
// that throws passes the error on after the failure line, and what was built so far is released
// on the unit's own engine manager.
Drelmont_AudioUnit::Drelmont_AudioUnit(const platform::ComponentDescription& description, std::uint32_t options)
    : TWAUv3ExtensionAudioUnit(description, options) {
    const TWManagerContext::Use manager(managerContext_);
    try {
        presetsList = PresetsManager::shared();
        deboogPrint("AU Init");
        // A rate the format refuses would fail manual rendering below: nothing is built on it, and
        // the framework's format keeps its channel count (an empty format would lose it).
        const double rate = TWSettings::session().sampleRate();
        if (platform::AudioFormat::standard(rate, TWSettings::channelCount()).isEmpty())
            throw platform::Error::osStatus(platform::RenderStatus::ParamError);
        TWSettings::setSampleRate(rate);
        TWSettings::setDisableAVAudioSessionCategoryManagement(true);
        const platform::AudioFormat format = TWSettings::audioFormat();

        engine = platform::AudioEngine::make();
        TWManager::setEngine(engine);
        conductor = Conductor::make(ConductorVariant::plugIn);
        TWManager::setOutput(conductor->instrument->finalDCBlock);
        engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, format, maximumFrameCount);
        try {
            TWManager::start();
        } catch (const std::exception&) {
        }
        setOutputBusArrays();
        setParameterTree(conductor->parameterTree);
    } catch (...) {
        drelmont_audio_unit::logInitFailure();
        drelmont_audio_unit::release(engine, conductor);
        throw;
    }

    platform::AUParameterAddress highest = 0;
    const auto parameters = conductor->parameterTree->allParameters();
    for (const auto& parameter : parameters) highest = std::max(highest, parameter->address());
    parameterByAddress_.assign(parameters.empty() ? 0 : static_cast<std::size_t>(highest) + 1, nullptr);
    // The first parameter in tree order wins, as the tree's own look-up.
    for (const auto& parameter : parameters) {
        platform::Parameter*& slot = parameterByAddress_[static_cast<std::size_t>(parameter->address())];
        if (!slot) slot = parameter.get();
    }
}

Drelmont_AudioUnit::~Drelmont_AudioUnit() {
    const TWManagerContext::Use manager(managerContext_);
    drelmont_audio_unit::release(engine, conductor);
}

void Drelmont_AudioUnit::initializeUnit() {
    const std::weak_ptr<platform::AudioUnit> weakUnit = weak_from_this();
    _internalRenderBlock = [weakUnit](platform::RenderActionFlags&, const platform::AudioTimeStamp& timestamp,
                                      std::uint32_t frameCount, platform::AudioNodeBus,
                                      platform::AudioBufferList& outputData, const platform::RenderEvent* events,
                                      const platform::RenderPullInputBlock&) -> platform::OSStatus {
        const auto unit = weakUnit.lock();
        if (!unit) return unitGoneStatus;
        return static_cast<Drelmont_AudioUnit&>(*unit).renderBuffer(frameCount, outputData, events, timestamp);
    };
    setMaximumFramesToRender(maximumFrameCount);

    const platform::ComponentDescription& description = componentDescription();
    deboogPrint("\nProcess Name: " + drelmont_audio_unit::processName() + " PID: " + std::to_string(::getpid()) + "\n");
    deboogPrint("Tulvane_Mk_IDemo (\n          type: " + fourCharCodeText(description.componentType) +
                "\n       subtype: " + fourCharCodeText(description.componentSubType) +
                "\n  manufacturer: " + fourCharCodeText(description.componentManufacturer) +
                "\n         flags: " + drelmont_audio_unit::flagsText(description.componentFlags) + "\n)");
}

std::string Drelmont_AudioUnit::fourCharCodeText(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((code >> shift) & 0xFF);
        // Control bytes are no text.
        if (byte < 0x20 || byte == 0x7F) return "fail";
        drelmont_audio_unit::appendUTF8(text,
                                        byte < 0x80 ? char32_t{byte} : drelmont_audio_unit::macRomanHigh[byte - 0x80]);
    }
    return text;
}

void Drelmont_AudioUnit::allocateRenderResources() {
    const TWManagerContext::Use manager(managerContext_);
    // Manual rendering changes only while the engine stands still.
    try {
        engine->stop();
        engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, outputBus->format(),
                                          maximumFrameCount);
    } catch (const std::exception&) {
        return;
    }
    TWSettings::setDisableAVAudioSessionCategoryManagement(true);

    platform::AudioSession& session = TWSettings::session();
    const double ioFrames = std::round(session.sampleRate() * session.ioBufferDuration());
    for (int raw = TWSettings::BufferLength::samples32; raw <= TWSettings::BufferLength::samples4096; ++raw) {
        const auto length = TWSettings::BufferLength::fromRawValue(raw);
        if (length && static_cast<double>(length->samplesCount()) == ioFrames) {
            TWSettings::setBufferLength(*length);
            break;
        }
    }

    TWSettings::setSampleRate(outputBus->format().sampleRate());
    renderRate_.store(outputBus->format().sampleRate(), std::memory_order_relaxed);
    try {
        TWManager::start();
    } catch (const std::exception&) {
    }
    if (!engine->isRunning()) {
        try {
            engine->start();
        } catch (const std::exception&) {
        }
    }
    try {
        TWAUv3ExtensionAudioUnit::allocateRenderResources();
    } catch (const std::exception&) {
    }
    // The effects that keep what they hear start where the tree set them: a glide from their
    // kernels' own defaults (the delay half wet) would feed the first notes into lines that
    // ring on after an all sound off.
    HalvorInstrument& graph = *conductor->instrument;
    graph.delay->settleParameters();
    graph.chorus->settleParameters();
    graph.flanger->settleParameters();
}

void Drelmont_AudioUnit::deallocateRenderResources() {
    const TWManagerContext::Use manager(managerContext_);
    try {
        engine->stop();
    } catch (const std::exception&) {
    }
    TWAUv3ExtensionAudioUnit::deallocateRenderResources();
}

void Drelmont_AudioUnit::resetTransport(double beatPosition) noexcept {
    PirrowSequencer& seq = *conductor->instrument->seq;
    seq.setCurrentStepIndex(0);
    seq.setArpIndex(0);
    seq.setPositions(beatPosition);
}

platform::OSStatus Drelmont_AudioUnit::renderBuffer(std::uint32_t frameCount, platform::AudioBufferList& outputData,
                                                    const platform::RenderEvent* events,
                                                    const platform::AudioTimeStamp& timestamp) noexcept {
    // On host time the conductor knows whether the host free-wheels before the buffer's events act.
    if (conductor->followsHostTime()) conductor->isAUv3RenderingOffline.store(isRenderingOffline());
    // A free-wheeling host waits for its block: sounds still loading finish first, so the block
    // (an export's first, say) plays them from its first frame.
    if (conductor->followsHostTime() && isRenderingOffline()) conductor->finishSoundLoadsInPlace();
    // Without a sample time to place the events by, or buffers of the host's own to render parts
    // of, every event acts at the block's start.
    const std::optional<platform::AUEventSampleTime> sampleTime = drelmont_audio_unit::blockStart(timestamp);
    const bool hostBuffers = drelmont_audio_unit::hostGivesBuffers(outputData, frameCount);
    drelmont_audio_unit::EventPlacement placement{sampleTime.value_or(0), frameCount, 1};
    if (!sampleTime || !hostBuffers) {
        placement.frames = 0;
    } else {
        const std::uint32_t splits = placement.splitsOf(events);
        const std::uint32_t budget = std::max(freeSplits, frameCount / framesPerSplit);
        if (splits > budget) placement.grid = (frameCount + budget - 1) / budget;
    }
    const platform::RenderEvent* event = events;
    const auto applyUpTo = [&](std::uint32_t frame) {
        for (; event != nullptr && placement.frameOf(*event) <= frame; event = event->head.next) applyEvent(*event);
    };
    applyUpTo(0);

    // On host time the LFO ticks follow the frames rendered, not the wall clock.
    conductor->advanceHostTime(frameCount, renderRate_.load(std::memory_order_relaxed));
    if (!hostBuffers) {
        // The engine's status is not examined: whatever it rendered is what the host hears.
        platform::OSStatus status = 0;
        engine->renderManual(frameCount, outputData, &status);
    } else {
        // Up to the next event's frame, then the events of that frame together.
        for (std::uint32_t done = 0; done < frameCount;) {
            const std::uint32_t next = event == nullptr ? frameCount : std::max(done, placement.frameOf(*event));
            if (next > done) {
                renderEngine(done, next - done, outputData);
                done = next;
            }
            applyUpTo(done);
        }
    }

    double tempo = 0;
    double beatPosition = 0;
    std::uint32_t flags = 0;
    if (!mcb || !mcb(&tempo, nullptr, nullptr, &beatPosition, nullptr, nullptr)) return noHostContextStatus;
    if (!tsb || !tsb(&flags, nullptr, nullptr, nullptr)) return noHostContextStatus;
    // A host's numbers that are no numbers say nothing about its transport.
    if (!std::isfinite(tempo) || !std::isfinite(beatPosition)) return noHostContextStatus;
    followHost(frameCount, tempo, beatPosition, flags);
    return 0;
}

void Drelmont_AudioUnit::applyEvent(const platform::RenderEvent& event) noexcept {
    switch (event.head.eventType) {
    case platform::RenderEventType::Parameter:
    case platform::RenderEventType::ParameterRamp:
        applyParameterEvent(event.parameter.parameterAddress, event.parameter.value);
        break;
    case platform::RenderEventType::MIDI: applyMIDIEvent(event.MIDI.data); break;
    default: break;
    }
}

void Drelmont_AudioUnit::renderEngine(std::uint32_t offset, std::uint32_t frames,
                                      platform::AudioBufferList& outputData) noexcept {
    // The engine's status is not examined: whatever it rendered is what the host hears.
    platform::OSStatus status = 0;
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t part = std::min(maximumFrameCount, frames - done);
        platform::AudioBufferList chunk = drelmont_audio_unit::chunkOf(outputData, offset + done, part);
        engine->renderManual(part, chunk, &status);
        done += part;
    }
}

void Drelmont_AudioUnit::applyParameterEvent(platform::AUParameterAddress address, platform::AUValue value) noexcept {
    if (address >= parameterByAddress_.size()) return;
    platform::Parameter* parameter = parameterByAddress_[static_cast<std::size_t>(address)];
    if (!parameter) return;
    // A value that is no number keeps the parameter's value; others are held to its range.
    if (!std::isfinite(value)) return;
    parameter->setValue(std::clamp(value, parameter->minValue(), parameter->maxValue()));
}

void Drelmont_AudioUnit::applyMIDIEvent(const std::uint8_t (&data)[3]) noexcept {
    // The status, channel and data bytes as TWMIDIEvent reads them (data bytes without their top
    // bit), without the event's byte vector.
    const std::optional<TWMIDIStatus> status = TWMIDIStatus::fromByte(data[0]);
    if (!status) return;
    const std::optional<TWMIDIStatusType> type = status->type();
    if (!type) return;
    const MIDIByte channel = status->channel();
    const auto data1 = static_cast<MIDIByte>(data[1] & 0x7F);
    const auto data2 = static_cast<MIDIByte>(data[2] & 0x7F);
    Conductor& player = *conductor;

    switch (type->value()) {
    case TWMIDIStatusType::noteOn:
        if (data2 != 0) {
            player.receivedMIDINoteOn(data1, data2, channel, std::nullopt, 0);
            break;
        }
        player.receivedMIDINoteOff(data1, data2, channel, std::nullopt, 0);
        break;
    case TWMIDIStatusType::noteOff: player.receivedMIDINoteOff(data1, data2, channel, std::nullopt, 0); break;
    case TWMIDIStatusType::controllerChange:
        LocalNotificationCenter::shared().postRealtime({.name = drelmont_audio_unit::midiControllerNotification,
                                                        .object = &player.uid,
                                                        .channel = channel,
                                                        .controll = data1,
                                                        .value = data2});
        player.receivedMIDIController(data1, data2, channel, std::nullopt, 0);
        break;
    case TWMIDIStatusType::pitchWheel:
        player.receivedMIDIPitchWheel(static_cast<MIDIWord>(data1 + 128 * data2), channel, std::nullopt, 0);
        break;
    default: deboogPrintRealtime("non midi note event"); break;
    }
}

void Drelmont_AudioUnit::followHost(std::uint32_t frameCount, double tempo, double beatPosition,
                                    std::uint32_t flags) noexcept {
    Conductor& player = *conductor;
    player.isAUv3RenderingOffline.store(isRenderingOffline());
    const bool moving = (flags & platform::TransportStateFlag::Moving) != 0;
    const bool changed = (flags & platform::TransportStateFlag::Changed) != 0;
    // A standing host with nothing to change leaves the sequencer to the LFO timer without taking
    // the turn (only this thread writes isTransportRunning), so the timer's ticks are not skipped.
    if (!moving && !changed && !player.isTransportRunning.load()) {
        player.instrument->seq->setTempo(tempo);
        return;
    }
    // While the LFO timer runs the own clock's step, this buffer leaves the sequencer and the
    // transport's start or stop to the next one.
    const Conductor::HostBeatTurn turn(player);
    if (!turn) return;
    player.instrument->seq->setTempo(tempo);
    if (changed) resetTransport(beatPosition);

    if (moving) {
        if (!player.isTransportRunning.load()) {
            player.isTransportRunning.store(true);
            player.postTransportState();
            resetTransport(beatPosition);
        }
        player.processHostBeatHeld(frameCount, beatPosition);
    } else if (player.isTransportRunning.load()) {
        player.isTransportRunning.store(false);
        player.postTransportState();
        resetTransport(beatPosition);
    }
}

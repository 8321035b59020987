#include "Tonewright/Native/Kernels/TWSamplerDSP.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include "Platform/Audio/RenderThread.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Native/Base/TWRampDuration.hpp"
#include "Tonewright/Native/Base/TWSampleGrid.hpp"
#include "Tonewright/Native/Kernels/WavPackDecoding.hpp"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
/// Far longer than any render call.
constexpr std::chrono::seconds kEditTimeout{1};
/// Ramped values stay within this magnitude, so no ramp step between two of them overflows.
constexpr float kLargestRampValue = 1e30f;
/// Velocities above this play as this (a MIDI data byte's range).
constexpr unsigned kMaxVelocity = 127;

/// Truncated towards zero; negative values and NaN give 0, values past the range the largest.
unsigned toUnsigned(float value) {
    if (!(value > 0)) return 0;
    if (value >= 4294967295.0f) return std::numeric_limits<unsigned>::max();
    return static_cast<unsigned>(value);
}

bool isSustainAddress(std::uint64_t address) {
    return address == TWSamplerParameterSustainLevel || address == TWSamplerParameterFilterSustainLevel ||
           address == TWSamplerParameterPitchSustainLevel;
}

bool isEnvelopeAddress(std::uint64_t address) {
    return (address >= TWSamplerParameterAttackDuration && address <= TWSamplerParameterFilterReleaseDuration) ||
           (address >= TWSamplerParameterPitchAttackDuration && address <= TWSamplerParameterPitchReleaseDuration);
}

TWSamplerDSP* sampler(TWDSPBase* dsp) { return dynamic_cast<TWSamplerDSP*>(dsp); }

} // namespace

TWSamplerDSP::TWSamplerDSP() {
    const std::pair<TWLinearParameterRamp*, float> defaults[] = {
        {&masterVolumeRamp, 1},      {&pitchBendRamp, 0},         {&vibratoDepthRamp, 0},
        {&vibratoFrequencyRamp, 5},  {&voiceVibratoDepthRamp, 0}, {&voiceVibratoFrequencyRamp, 5},
        {&filterCutoffRamp, 4},      {&filterStrengthRamp, 20},   {&filterResonanceRamp, 1},
        {&pitchADSRSemitonesRamp, 1}, {&glideRateRamp, 0},
    };
    for (const auto& [r, value] : defaults) {
        r->setImmediate(value);
        r->duration.store(0, relaxed);
    }
    for (std::uint64_t address = 0; address < std::size(envelopeValues_); ++address) {
        envelopeValues_[address].store(isSustainAddress(address) ? 1.0f : 0.0f, relaxed);
    }
}

TWSamplerDSP::~TWSamplerDSP() = default;

// MARK: - The gate

bool TWSamplerDSP::tryEnter() {
    int idle = kIdle;
    return gate_.compare_exchange_strong(idle, kEditing, std::memory_order_acquire, relaxed);
}

bool TWSamplerDSP::enterEdit() {
    const auto deadline = std::chrono::steady_clock::now() + kEditTimeout;
    for (unsigned attempt = 0;; ++attempt) {
        if (tryEnter()) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            TWLog("Sampler engine busy: operation not done",
                  TWLogOptions{.log = &OSLog::general(), .type = OSLogType::Error});
            return false;
        }
        if (attempt < 64) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
}

void TWSamplerDSP::leave() { gate_.store(kIdle, std::memory_order_release); }

void TWSamplerDSP::submit(Command command) {
    command.ticket = tickets_.fetch_add(1, relaxed);
    if (commands_.push(command)) return;
    // Nothing empties a full queue while no render runs: empty it here. A render thread (a
    // plug-in host's block playing a burst of notes) never waits for the engine, nor does an
    // operation that can be kept: they empty the queue only when the engine is free at once;
    // else the operation is kept, or dropped and counted.
    const int slot = keptSlot(command);
    if (withEngine([&] { apply(command); }, slot < 0 && !platform::isRenderThread())) return;
    if (slot >= 0) {
        keep(command, slot);
    } else {
        droppedCommands_.fetch_add(1, relaxed);
    }
}

void TWSamplerDSP::submitFromRender(Command command) {
    command.ticket = tickets_.fetch_add(1, relaxed);
    // The render thread never waits: apply now when the engine is free, else queue.
    if (tryEnter()) {
        drainCommands();
        apply(command);
        leave();
        return;
    }
    if (commands_.push(command)) return;
    if (const int slot = keptSlot(command); slot >= 0) {
        keep(command, slot);
    } else {
        droppedCommands_.fetch_add(1, relaxed);
    }
}

int TWSamplerDSP::keptSlot(const Command& command) noexcept {
    using Kind = Command::Kind;
    switch (command.kind) {
    case Kind::StopNote: return command.first < 128 ? static_cast<int>(command.first) : -1;
    case Kind::SustainPedal: return command.first == 0 ? 128 : -1;
    case Kind::ReleaseAllVoices: return 129;
    case Kind::FadeOutAllVoices: return 130;
    case Kind::StopAllVoices: return 131;
    case Kind::RestartVoices: return 132;
    default: return -1;
    }
}

void TWSamplerDSP::keep(const Command& command, int slot) noexcept {
    const bool immediate = command.kind == Command::Kind::StopNote && command.second != 0;
    const std::uint64_t mark = (command.ticket + 1) << 1 | (immediate ? 1u : 0u);
    std::atomic<std::uint64_t>& kept = kept_[static_cast<std::size_t>(slot)];
    std::uint64_t old = kept.load(relaxed);
    for (;;) {
        // The latest call's place; a stop stays immediate once one of its repeats was.
        const std::uint64_t merged = old == 0 ? mark : (std::max(old, mark) & ~std::uint64_t{1}) | ((old | mark) & 1);
        if (kept.compare_exchange_weak(old, merged, std::memory_order_acq_rel, relaxed)) break;
    }
    if (old == 0) keptWaiting_.fetch_add(1, std::memory_order_acq_rel);
    keptCommands_.fetch_add(1, relaxed);
}

void TWSamplerDSP::applyKept(std::uint64_t ticket) noexcept {
    struct Taken {
        std::uint64_t mark;
        std::size_t slot;
    };
    std::array<Taken, kKeptSlotCount> taken;
    std::size_t count = 0;
    for (std::size_t slot = 0; slot < kKeptSlotCount; ++slot) {
        std::uint64_t mark = kept_[slot].load(std::memory_order_acquire);
        // Only the operation seen is taken: a repeat that replaced it meanwhile may belong after
        // operations still queued.
        while (mark != 0 && (mark >> 1) - 1 < ticket &&
               !kept_[slot].compare_exchange_weak(mark, 0, std::memory_order_acq_rel, std::memory_order_acquire)) {
        }
        if (mark == 0 || (mark >> 1) - 1 >= ticket) continue;
        keptWaiting_.fetch_sub(1, std::memory_order_acq_rel);
        std::size_t at = count++;
        for (; at > 0 && taken[at - 1].mark > mark; --at) taken[at] = taken[at - 1];
        taken[at] = {mark, slot};
    }
    using Kind = Command::Kind;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t slot = taken[i].slot;
        Command command;
        if (slot < 128) {
            command = {.kind = Kind::StopNote, .first = static_cast<std::uint32_t>(slot),
                       .second = static_cast<std::uint32_t>(taken[i].mark & 1)};
        } else {
            constexpr Kind kinds[] = {Kind::SustainPedal, Kind::ReleaseAllVoices, Kind::FadeOutAllVoices,
                                      Kind::StopAllVoices, Kind::RestartVoices};
            command = {.kind = kinds[slot - 128]};
        }
        apply(command);
    }
}

void TWSamplerDSP::drainCommands() {
    Command command;
    while (commands_.pop(command)) {
        if (keptWaiting_.load(std::memory_order_acquire) != 0) applyKept(command.ticket);
        apply(command);
    }
    if (keptWaiting_.load(std::memory_order_acquire) != 0) applyKept(std::numeric_limits<std::uint64_t>::max());
}

void TWSamplerDSP::apply(const Command& command) {
    using Kind = Command::Kind;
    switch (command.kind) {
    case Kind::PlayNote: TWCoreSampler::playNote(command.first, command.second, command.value); break;
    case Kind::StopNote: TWCoreSampler::stopNote(command.first, command.second != 0); break;
    case Kind::SustainPedal: TWCoreSampler::sustainPedal(command.first != 0); break;
    case Kind::StopAllVoices: TWCoreSampler::stopAllVoices(); break;
    case Kind::RestartVoices: TWCoreSampler::restartVoices(); break;
    case Kind::ReleaseAllVoices: TWCoreSampler::releaseAllVoices(); break;
    case Kind::FadeOutAllVoices: TWCoreSampler::fadeOutAllVoices(); break;
    case Kind::RestartGlobalVibrato: TWCoreSampler::restartGlobalVibratoLFO(); break;
    case Kind::SetNoteFrequency:
        TWCoreSampler::setNoteFrequency(static_cast<int>(command.first), static_cast<float>(command.value));
        break;
    case Kind::SetEnvelope: applyEnvelope(command.first, static_cast<float>(command.value)); break;
    }
}

void TWSamplerDSP::applyEnvelope(std::uint64_t address, float value) {
    switch (address) {
    case TWSamplerParameterAttackDuration: setADSRAttackDurationSeconds(value); break;
    case TWSamplerParameterHoldDuration: setADSRHoldDurationSeconds(value); break;
    case TWSamplerParameterDecayDuration: setADSRDecayDurationSeconds(value); break;
    case TWSamplerParameterSustainLevel: setADSRSustainFraction(value); break;
    case TWSamplerParameterReleaseHoldDuration: setADSRReleaseHoldDurationSeconds(value); break;
    case TWSamplerParameterReleaseDuration: setADSRReleaseDurationSeconds(value); break;
    case TWSamplerParameterFilterAttackDuration: setFilterAttackDurationSeconds(value); break;
    case TWSamplerParameterFilterDecayDuration: setFilterDecayDurationSeconds(value); break;
    case TWSamplerParameterFilterSustainLevel: setFilterSustainFraction(value); break;
    case TWSamplerParameterFilterReleaseDuration: setFilterReleaseDurationSeconds(value); break;
    case TWSamplerParameterPitchAttackDuration: setPitchAttackDurationSeconds(value); break;
    case TWSamplerParameterPitchDecayDuration: setPitchDecayDurationSeconds(value); break;
    case TWSamplerParameterPitchSustainLevel: setPitchSustainFraction(value); break;
    case TWSamplerParameterPitchReleaseDuration: setPitchReleaseDurationSeconds(value); break;
    default: break;
    }
}

// MARK: - Kernel

void TWSamplerDSP::init(int channels, double rate) {
    TWDSPBase::init(channels, rate);
    withEngine([&] { TWCoreSampler::init(rate); });
}

void TWSamplerDSP::deinit() { TWCoreSampler::deinit(); }

TWLinearParameterRamp* TWSamplerDSP::ramp(std::uint64_t address) {
    switch (address) {
    case TWSamplerParameterMasterVolume: return &masterVolumeRamp;
    case TWSamplerParameterPitchBend: return &pitchBendRamp;
    case TWSamplerParameterVibratoDepth: return &vibratoDepthRamp;
    case TWSamplerParameterVibratoFrequency: return &vibratoFrequencyRamp;
    case TWSamplerParameterVoiceVibratoDepth: return &voiceVibratoDepthRamp;
    case TWSamplerParameterVoiceVibratoFrequency: return &voiceVibratoFrequencyRamp;
    case TWSamplerParameterFilterCutoff: return &filterCutoffRamp;
    case TWSamplerParameterFilterStrength: return &filterStrengthRamp;
    case TWSamplerParameterFilterResonance: return &filterResonanceRamp;
    case TWSamplerParameterGlideRate: return &glideRateRamp;
    case TWSamplerParameterPitchADSRSemitones: return &pitchADSRSemitonesRamp;
    default: return nullptr;
    }
}

void TWSamplerDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    // NaN and infinities leave every parameter as it was.
    if (!std::isfinite(value)) return;
    if (TWLinearParameterRamp* r = ramp(address)) {
        float stored = value;
        if (address == TWSamplerParameterFilterResonance) {
            stored = std::pow(10.0f, -value / 20.0f);
            // Far outside the tree's ±20 dB the linear value overflows or underflows to 0: refused.
            if (!(stored > 0.0f) || !std::isfinite(stored)) return;
        } else if (address == TWSamplerParameterGlideRate) {
            // A negative rate would glide away from the note for ever.
            stored = std::max(stored, 0.0f);
        }
        stored = std::clamp(stored, -kLargestRampValue, kLargestRampValue);
        if (immediate) {
            r->setImmediate(stored);
        } else {
            r->target.store(stored, relaxed);
        }
        return;
    }
    if (isEnvelopeAddress(address)) {
        // Limited as the engine limits it, so that getParameter reports the value in force.
        value = std::clamp(value, 0.0f, isSustainAddress(address) ? 1.0f : kMaxEnvelopeSeconds);
        envelopeValues_[address].store(value, relaxed);
        submit({.kind = Command::Kind::SetEnvelope, .first = static_cast<std::uint32_t>(address), .value = value});
        return;
    }
    switch (address) {
    case TWSamplerParameterFilterEnable: isFilterEnabled = value > 0.5f; break;
    case TWSamplerParameterRestartVoiceLFO: restartVoiceLFO = value > 0.5f; break;
    case TWSamplerParameterLoopThruRelease: loopThruRelease = value > 0.5f; break;
    case TWSamplerParameterMonophonic: isMonophonic = value > 0.5f; break;
    case TWSamplerParameterLegato: isLegato = value > 0.5f; break;
    case TWSamplerParameterIsOSC: isOSC = value > 0.5f; break;
    case TWSamplerParameterOscWidth: oscWidth = toUnsigned(value); break;
    case TWSamplerParameterIsVintageFilterADSR: isVintageFilterADSR = value > 0.5f; break;
    case TWSamplerParameterIsJunoFilter: isJunoFilter = value > 0.5f; break;
    case TWSamplerParameterIsGlideOn: isGlideOn = value > 0.5f; break;
    case TWSamplerParameterUserCutoff: userCutoff = toUnsigned(value); break;
    case TWSamplerParameterKeyATuning: keyATuning = toUnsigned(value); break;
    case TWSamplerParameterNumberOfVoices:
        // At least one: voices held above the polyphony are not rendered, so with none a sounding
        // note would never end.
        polyphony = std::clamp(toUnsigned(value), 1u, static_cast<unsigned>(kMaxPolyphony));
        break;
    case TWSamplerParameterKeyTrackingFraction: keyTracking = value; break;
    case TWSamplerParameterFilterEnvelopeVelocityScaling: filterEnvelopeVelocityScaling = value; break;
    case TWSamplerParameterRampDuration: {
        const auto duration = tw::rampDurationSamples(TWDSPBase::sampleRate, value); // NaN keeps the duration
        if (!duration) break;
        for (std::uint64_t a = 0; a <= TWSamplerParameterPitchADSRSemitones; ++a) {
            if (TWLinearParameterRamp* r = ramp(a)) r->duration.store(*duration, relaxed);
        }
        break;
    }
    default: break;
    }
}

float TWSamplerDSP::getParameter(std::uint64_t address) {
    if (TWLinearParameterRamp* r = ramp(address)) {
        const float active = r->activeTarget.load(relaxed);
        return address == TWSamplerParameterFilterResonance ? -20.0f * std::log10(active) : active;
    }
    if (isEnvelopeAddress(address)) return envelopeValues_[address].load(relaxed);
    const auto flag = [](bool on) { return on ? 1.0f : 0.0f; };
    switch (address) {
    case TWSamplerParameterFilterEnable: return flag(isFilterEnabled);
    case TWSamplerParameterRestartVoiceLFO: return flag(restartVoiceLFO);
    case TWSamplerParameterLoopThruRelease: return flag(loopThruRelease);
    case TWSamplerParameterMonophonic: return flag(isMonophonic);
    case TWSamplerParameterLegato: return flag(isLegato);
    case TWSamplerParameterIsOSC: return flag(isOSC);
    case TWSamplerParameterOscWidth: return static_cast<float>(oscWidth.load());
    case TWSamplerParameterIsVintageFilterADSR: return flag(isVintageFilterADSR);
    case TWSamplerParameterIsJunoFilter: return flag(isJunoFilter);
    case TWSamplerParameterIsGlideOn: return flag(isGlideOn);
    case TWSamplerParameterUserCutoff: return static_cast<float>(userCutoff.load());
    case TWSamplerParameterKeyATuning: return static_cast<float>(keyATuning.load());
    case TWSamplerParameterNumberOfVoices: return static_cast<float>(polyphony.load());
    case TWSamplerParameterKeyTrackingFraction: return keyTracking;
    case TWSamplerParameterFilterEnvelopeVelocityScaling: return filterEnvelopeVelocityScaling;
    case TWSamplerParameterRampDuration: {
        const auto rate = static_cast<std::int64_t>(std::trunc(TWDSPBase::sampleRate));
        return rate == 0 ? 0.0f : static_cast<float>(pitchBendRamp.duration.load(relaxed) / rate);
    }
    default: return 0;
    }
}

void TWSamplerDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    int idle = kIdle;
    if (!gate_.compare_exchange_strong(idle, kRendering, std::memory_order_acquire, relaxed)) {
        skippedRenders_.fetch_add(1, relaxed);
        return;
    }
    drainCommands();

    // Chunks on the sample time's grid of kChunkSize frames, whatever the buffers: the ramps and
    // the voices' control step come at each grid frame, and a chunk that a buffer or an event cuts
    // goes on in the next call with the values it began with. `now` is this call's first frame.
    static_assert((kChunkSize & (kChunkSize - 1)) == 0);
    const auto intoChunk = [](std::int64_t t) { return static_cast<std::uint32_t>(t & std::int64_t{kChunkSize - 1}); };

    // With no voice sounding a chunk only moves the global vibrato, which reads its rate at every
    // grid frame. The other ramps are brought to the first grid frame's time (where a new target
    // starts its ramp) and to the last one's: once a ramp has its start, its value depends on the
    // time alone.
    if (isIdle()) {
        const std::uint32_t into = intoChunk(now);
        const std::uint32_t first = into == 0 ? 0 : kChunkSize - into;
        if (first < frameCount) {
            advanceRamps(now + first);
            std::uint32_t c = first;
            for (; c < frameCount; c += kChunkSize) {
                vibratoFrequency = vibratoFrequencyRamp.advanceTo(now + c);
                TWCoreSampler::renderChunkPart(true, kChunkSize, 0, scratch_[0], scratch_[1]);
            }
            advanceRamps(now + c - kChunkSize);
        }
        // Nothing was written: the unit's output stays as it cleared it.
        restedFrames += frameCount;
        gate_.store(kIdle, std::memory_order_release);
        return;
    }

    const std::uint32_t buffers = outBufferList != nullptr ? outBufferList->numberBuffers : 0;
    float* left = buffers >= 1 ? outBufferList->channel(0) : nullptr;
    float* right = buffers >= 2 ? outBufferList->channel(1) : nullptr;
    twForEachGridPart<kChunkSize>(now, frameCount, [&](std::uint32_t c, std::uint32_t n, std::uint32_t into) {
        const bool startsChunk = into == 0;
        if (startsChunk) advanceRamps(now + c);
        TWCoreSampler::renderChunkPart(startsChunk, kChunkSize - into, n,
                                       twGridPartOutput<kChunkSize>(left, bufferOffset + c, scratch_[0]),
                                       twGridPartOutput<kChunkSize>(right, bufferOffset + c, scratch_[1]));
    });
    gate_.store(kIdle, std::memory_order_release);
}

void TWSamplerDSP::advanceRamps(std::int64_t t) {
    masterVolume = masterVolumeRamp.advanceTo(t);
    pitchOffset = pitchBendRamp.advanceTo(t);
    vibratoDepth = vibratoDepthRamp.advanceTo(t);
    vibratoFrequency = vibratoFrequencyRamp.advanceTo(t);
    voiceVibratoDepth = voiceVibratoDepthRamp.advanceTo(t);
    voiceVibratoFrequency = voiceVibratoFrequencyRamp.advanceTo(t);
    cutoffMultiple = filterCutoffRamp.advanceTo(t);
    cutoffEnvelopeStrength = filterStrengthRamp.advanceTo(t);
    linearResonance = filterResonanceRamp.advanceTo(t);
    pitchADSRSemitones = pitchADSRSemitonesRamp.advanceTo(t);
    glideRate = glideRateRamp.advanceTo(t);
}

void TWSamplerDSP::handleMIDIEvent(const platform::RenderMIDIEvent& midiEvent) {
    if (midiEvent.length != 3) return;
    const std::uint8_t status = midiEvent.data[0] & 0xF0;
    const std::uint8_t note = midiEvent.data[1];
    const std::uint8_t velocity = midiEvent.data[2];
    Command command;
    if (status == 0x90) {
        if (note >= 128 || velocity >= 128) return;
        command = velocity > 0 ? Command{.kind = Command::Kind::PlayNote, .first = note, .second = velocity}
                               : Command{.kind = Command::Kind::StopNote, .first = note, .second = 0};
    } else if (status == 0x80) {
        if (note >= 128) return;
        command = {.kind = Command::Kind::StopNote, .first = note, .second = 0};
    } else if (status == 0xB0 && note == 123) {
        command = {.kind = Command::Kind::ReleaseAllVoices};
    } else if (status == 0xB0 && note == 120) {
        command = {.kind = Command::Kind::FadeOutAllVoices};
    } else {
        return;
    }
    submitFromRender(command);
}

// MARK: - Engine operations

void TWSamplerDSP::loadSampleData(TWSampleDataDescriptor& descriptor) {
    // The copy is made outside the gate: rendering goes on meanwhile.
    auto buffer = TWCoreSampler::makeSampleBuffer(descriptor);
    if (buffer) withEngine([&] { addSampleBuffer(std::move(buffer)); });
}

void TWSamplerDSP::loadSharedAudio(TWSampleDescriptor& descriptor, std::shared_ptr<const TonewrightCore::SampleAudio> audio) {
    auto buffer = TWCoreSampler::makeSharedSampleBuffer(descriptor, std::move(audio));
    if (buffer) withEngine([&] { addSampleBuffer(std::move(buffer)); });
}

void TWSamplerDSP::unloadAllSamples() {
    withEngine([&] { TWCoreSampler::unloadAllSamples(); });
}

void TWSamplerDSP::endAllVoices() {
    withEngine([&] { TWCoreSampler::endAllVoices(); });
}

void TWSamplerDSP::buildSimpleKeyMap() {
    withEngine([&] { TWCoreSampler::buildSimpleKeyMap(); });
}

void TWSamplerDSP::buildKeyMap() {
    withEngine([&] { TWCoreSampler::buildKeyMap(); });
}

void TWSamplerDSP::setNoteFrequency(int noteNumber, float noteFrequency) {
    if (noteNumber < 0 || noteNumber >= kMidiNoteNumbers || !std::isfinite(noteFrequency)) return;
    submit({.kind = Command::Kind::SetNoteFrequency, .first = static_cast<std::uint32_t>(noteNumber),
            .value = noteFrequency});
}

void TWSamplerDSP::playNote(unsigned noteNumber, unsigned velocity, double noteFrequencyAdjustment) {
    if (noteNumber >= static_cast<unsigned>(kMidiNoteNumbers) || !std::isfinite(noteFrequencyAdjustment)) return;
    submit({.kind = Command::Kind::PlayNote, .first = noteNumber, .second = std::min(velocity, kMaxVelocity),
            .value = noteFrequencyAdjustment});
}

void TWSamplerDSP::stopNote(unsigned noteNumber, bool immediate) {
    if (noteNumber >= static_cast<unsigned>(kMidiNoteNumbers)) return;
    submit({.kind = Command::Kind::StopNote, .first = noteNumber, .second = immediate ? 1u : 0u});
}

void TWSamplerDSP::sustainPedal(bool down) {
    submit({.kind = Command::Kind::SustainPedal, .first = down ? 1u : 0u});
}

void TWSamplerDSP::stopAllVoices() { submit({.kind = Command::Kind::StopAllVoices}); }

void TWSamplerDSP::releaseAllVoices() { submit({.kind = Command::Kind::ReleaseAllVoices}); }

void TWSamplerDSP::fadeOutAllVoices() { submit({.kind = Command::Kind::FadeOutAllVoices}); }

void TWSamplerDSP::restartVoices() { submit({.kind = Command::Kind::RestartVoices}); }

void TWSamplerDSP::restartGlobalVibratoLFO() { submit({.kind = Command::Kind::RestartGlobalVibrato}); }

// MARK: - Function interface

TWDSPBase* createTWSamplerDSP(int /*channelCount*/, double /*sampleRate*/) { return new TWSamplerDSP(); }

void doTWSamplerLoadData(TWDSPBase* dsp, TWSampleDataDescriptor* descriptor) {
    if (auto* s = sampler(dsp); s != nullptr && descriptor != nullptr) s->loadSampleData(*descriptor);
}

void doTWSamplerLoadCompressedFile(TWDSPBase* dsp, TWSampleFileDescriptor* file) {
    TWSamplerDSP* s = sampler(dsp);
    if (s == nullptr || file == nullptr) return;
    std::optional<tw::DecodedSamples> decoded = tw::decodeWavPack(file->path);
    if (!decoded) return;
    TWSampleDataDescriptor descriptor{.sampleDescriptor = file->sampleDescriptor,
                                      .sampleRate = decoded->sampleRate,
                                      .isInterleaved = decoded->channelCount > 1,
                                      .channelCount = decoded->channelCount,
                                      .sampleCount = decoded->sampleCount,
                                      .data = decoded->data.data()};
    s->loadSampleData(descriptor);
}

void doTWSamplerLoadSharedAudio(TWDSPBase* dsp, const TWSampleDescriptor& sampleDescriptor,
                                std::shared_ptr<const TonewrightCore::SampleAudio> audio) {
    TWSampleDescriptor descriptor = sampleDescriptor;
    if (auto* s = sampler(dsp); s != nullptr && audio) s->loadSharedAudio(descriptor, std::move(audio));
}

void doTWSamplerUnloadAllSamples(TWDSPBase* dsp) {
    if (auto* s = sampler(dsp)) s->unloadAllSamples();
}

void doTWSamplerEndAllVoices(TWDSPBase* dsp) {
    if (auto* s = sampler(dsp)) s->endAllVoices();
}

void doTWSamplerSetNoteFrequency(TWDSPBase* dsp, int noteNumber, float noteFrequency) {
    if (auto* s = sampler(dsp)) s->setNoteFrequency(noteNumber, noteFrequency);
}

void doTWSamplerBuildSimpleKeyMap(TWDSPBase* dsp) {
    if (auto* s = sampler(dsp)) s->buildSimpleKeyMap();
}

void doTWSamplerBuildKeyMap(TWDSPBase* dsp) {
    if (auto* s = sampler(dsp)) s->buildKeyMap();
}

void doTWSamplerSetLoopThruRelease(TWDSPBase* dsp, bool value) {
    if (auto* s = sampler(dsp)) s->loopThruRelease = value;
}

void doTWSamplerPlayNote(TWDSPBase* dsp, std::uint8_t noteNumber, std::uint8_t velocity,
                         double noteFrequencyAdjustment) {
    if (auto* s = sampler(dsp)) s->playNote(noteNumber, velocity, noteFrequencyAdjustment);
}

void doTWSamplerStopNote(TWDSPBase* dsp, std::uint8_t noteNumber, bool immediate) {
    if (auto* s = sampler(dsp)) s->stopNote(noteNumber, immediate);
}

void doTWSamplerStopAllVoices(TWDSPBase* dsp) {
    if (auto* s = sampler(dsp)) s->stopAllVoices();
}

void doTWSamplerReleaseAllVoices(TWDSPBase* dsp) {
    if (auto* s = sampler(dsp)) s->releaseAllVoices();
}

void doTWSamplerFadeOutAllVoices(TWDSPBase* dsp) {
    if (auto* s = sampler(dsp)) s->fadeOutAllVoices();
}

void doTWSamplerRestartGlobalVibratoLFO(TWDSPBase* dsp) {
    if (auto* s = sampler(dsp)) s->restartGlobalVibratoLFO();
}

void doTWSamplerRestartVoices(TWDSPBase* dsp) {
    if (auto* s = sampler(dsp)) s->restartVoices();
}

void doTWSamplerSustainPedal(TWDSPBase* dsp, bool down) {
    if (auto* s = sampler(dsp)) s->sustainPedal(down);
}

/*
 * Notes, pedal moves and parameter changes arrive from other threads and wait in a request queue,
 * in ramps and in atomics until the render thread takes them up. process cuts each render at the
 * sample time's chunk grid, and at every grid frame hands over changed envelopes, drains the queue
 * and advances the six ramps before the engine renders. The public playNote, stopNote and
 * sustainPedal only queue; applyRequest later calls the engine's functions of the same names.
 * Parts that continue a chunk skip this step and keep the values the chunk began with.
 */
#include "Tonewright/Native/Kernels/TWSynthDSP.hpp"

#include <algorithm>
#include <cmath>

#include "Tonewright/Native/Base/TWRampDuration.hpp"
#include "Tonewright/Native/Base/TWSampleGrid.hpp"

namespace {

constexpr auto synthRelaxed = std::memory_order_relaxed;
// Notes are 0 … 127, so the pedal's marker of 0xFE can never be taken for one.
constexpr unsigned kSynthDSPNoteCount = 128;
/// Note numbers of the queue's requests that are not notes.
constexpr std::uint8_t kPedalRequest = 0xFE;
/// A release request's frequency marking an immediate stop.
constexpr float kImmediateStop = 1;

struct SynthRampLimits {
    float low, high;
};

/// The unit's ranges, in the kernel's units (resonance as the linear value).
SynthRampLimits synthRampLimits(std::uint64_t address) {
    // setParameter asks only for addresses that have a ramp, so the default is the resonance. Its
    // bounds are the linear ends of ±20 dB: 10^(−20/20) = 0.1 and 10^(20/20) = 10.
    switch (address) {
    case TWSynthParameterMasterVolume: return {0, 1};
    case TWSynthParameterPitchBend: return {-1000, 1000};
    case TWSynthParameterVibratoDepth: return {0, 24};
    case TWSynthParameterFilterCutoff: return {1, 1000};
    case TWSynthParameterFilterStrength: return {0, 1000};
    default: return {0.1f, 10}; // ±20 dB
    }
}

// Tells the two levels, limited to 1, from the six durations, limited to kMaxEnvelopeSeconds.
bool isSynthSustainAddress(std::uint64_t address) {
    return address == TWSynthParameterSustainLevel || address == TWSynthParameterFilterSustainLevel;
}

// Gives null for a null pointer or another kind of kernel, which turns the plain functions below
// into no-ops.
TWSynthDSP* synth(TWDSPBase* dsp) { return dynamic_cast<TWSynthDSP*>(dsp); }

} // namespace

TWSynthDSP::TWSynthDSP() {
    const std::pair<TWLinearParameterRamp*, float> defaults[] = {
        {&masterVolumeRamp, 1},     {&pitchBendRamp, 0},      {&vibratoDepthRamp, 0},
        {&filterCutoffRamp, 1000}, {&filterStrengthRamp, 0}, {&filterResonanceRamp, 1},
    };
    for (const auto& [r, value] : defaults) {
        r->setImmediate(value);
        r->duration.store(0, synthRelaxed);
    }
    // No pending bit is set here: these are the values getParameter reports until a setting is
    // made, and the engine is not handed them.
    for (int i = 0; i < kEnvelopeCount; ++i) {
        envelopeValues_[i].store(isSynthSustainAddress(TWSynthParameterAttackDuration + i) ? 1.0f : 0.0f, synthRelaxed);
    }
}

TWSynthDSP::~TWSynthDSP() = default;

void TWSynthDSP::init(int channels, double rate) {
    TWDSPBase::init(channels, rate);
    TWCoreSynth::init(rate);
}

void TWSynthDSP::deinit() { TWCoreSynth::deinit(); }

// Null means that the address has no ramp; setParameter and getParameter then go on to the
// envelopes and the ramp duration. Addresses 0 to kRampCount − 1 must all have a ramp, since the
// duration loop in setParameter uses the result unchecked.
TWLinearParameterRamp* TWSynthDSP::ramp(std::uint64_t address) {
    switch (address) {
    case TWSynthParameterMasterVolume: return &masterVolumeRamp;
    case TWSynthParameterPitchBend: return &pitchBendRamp;
    case TWSynthParameterVibratoDepth: return &vibratoDepthRamp;
    case TWSynthParameterFilterCutoff: return &filterCutoffRamp;
    case TWSynthParameterFilterStrength: return &filterStrengthRamp;
    case TWSynthParameterFilterResonance: return &filterResonanceRamp;
    default: return nullptr;
    }
}

void TWSynthDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    // NaN has to be stopped here, because std::clamp returns it unchanged.
    if (!std::isfinite(value)) return;
    if (TWLinearParameterRamp* r = ramp(address)) {
        // The sign flips, so more dB gives a smaller linear value: 6 dB is stored as about 0.5 and
        // −6 dB as about 2. getParameter inverts this with −20·log10, and the lower bound of 0.1
        // keeps that logarithm finite.
        float stored = address == TWSynthParameterFilterResonance ? std::pow(10.0f, -value / 20.0f) : value;
        const SynthRampLimits limits = synthRampLimits(address);
        stored = std::clamp(stored, limits.low, limits.high);
        if (immediate) r->setImmediate(stored);
        else r->target.store(stored, synthRelaxed);
        return;
    }
    if (address >= TWSynthParameterAttackDuration && address <= TWSynthParameterFilterReleaseDuration) {
        const auto i = static_cast<int>(address - TWSynthParameterAttackDuration);
        // The value is stored before its bit is set with release order. applyEnvelopes clears the
        // bits with acquire order, so a thread that sees the bit also sees this value or a newer
        // one.
        envelopeValues_[i].store(std::clamp(value, 0.0f, isSynthSustainAddress(address) ? 1.0f : kMaxEnvelopeSeconds),
                                 synthRelaxed);
        pendingEnvelopes_.fetch_or(1u << i, std::memory_order_release);
        return;
    }
    if (address == TWSynthParameterRampDuration) {
        const auto samples = tw::rampDurationSamples(sampleRate, value);
        // Without a usable sample count all ramps keep the duration they have.
        if (!samples) return;
        for (std::uint64_t a = 0; a < kRampCount; ++a) ramp(a)->duration.store(*samples, synthRelaxed);
    }
}

float TWSynthDSP::getParameter(std::uint64_t address) {
    if (TWLinearParameterRamp* r = ramp(address)) {
        // This is the ramp's active target, not the target that setParameter stores for a ramped
        // change.
        const float active = r->activeTarget.load(synthRelaxed);
        return address == TWSynthParameterFilterResonance ? -20.0f * std::log10(active) : active;
    }
    if (address >= TWSynthParameterAttackDuration && address <= TWSynthParameterFilterReleaseDuration) {
        return envelopeValues_[address - TWSynthParameterAttackDuration].load(synthRelaxed);
    }
    if (address == TWSynthParameterRampDuration) {
        // Any of the six ramps would do, since setParameter gives them all the same duration.
        return tw::rampDurationSeconds(pitchBendRamp.duration.load(synthRelaxed), sampleRate);
    }
    return 0;
}

bool TWSynthDSP::playNote(unsigned noteNumber, unsigned velocity, float noteFrequency) {
    if (noteNumber >= kSynthDSPNoteCount) return false;
    // Tested before the frequency, so a velocity of 0 releases the note even when the frequency is
    // 0 or NaN.
    if (velocity == 0) return stopNote(noteNumber, false);
    if (!(std::isfinite(noteFrequency) && noteFrequency > 0)) return false;
    // Limiting comes before the narrowing: a velocity of 256 would otherwise wrap to 0 and be read
    // as a release.
    const auto v = static_cast<std::uint8_t>(std::min(velocity, 127u));
    return requests_.push({static_cast<std::uint8_t>(noteNumber), v, noteFrequency});
}

bool TWSynthDSP::stopNote(unsigned noteNumber, bool immediate) {
    if (noteNumber >= kSynthDSPNoteCount) return false;
    // A release is never lost; under overload an immediate stop may arrive as a release.
    return requests_.pushKeepingRelease({static_cast<std::uint8_t>(noteNumber), 0, immediate ? kImmediateStop : 0});
}

bool TWSynthDSP::sustainPedal(bool down) {
    // Pedal up (velocity 0) is kept as a release when the queue is full; pedal down may be refused.
    if (!down) return requests_.pushKeepingRelease({kPedalRequest, 0, 0});
    // applyRequest only asks whether the velocity is zero, so 1 stands for down.
    return requests_.push({kPedalRequest, 1, 0});
}

// Runs on the render thread, from the drain in process. The pedal is tested first because a pedal
// up also has velocity 0 and would otherwise pass for the release of note 0xFE. The calls name
// TWCoreSynth because the plain names would reach this class's own versions and queue the request
// again.
void TWSynthDSP::applyRequest(const TWNoteRequest& request) {
    if (request.noteNumber == kPedalRequest) {
        TWCoreSynth::sustainPedal(request.velocity != 0);
    } else if (request.velocity == 0) {
        TWCoreSynth::stopNote(request.noteNumber, request.frequency == kImmediateStop);
    } else {
        TWCoreSynth::playNote(request.noteNumber, request.velocity, request.frequency);
    }
}

void TWSynthDSP::applyEnvelopes() {
    // The bits are cleared before the values are read. A setting made in between raises its bit
    // again and is handed over once more at a later step; in the opposite order it could be lost.
    const unsigned pending = pendingEnvelopes_.exchange(0, std::memory_order_acquire);
    for (int i = 0; i < kEnvelopeCount; ++i) {
        if (!(pending & (1u << i))) continue;
        const float value = envelopeValues_[i].load(synthRelaxed);
        switch (TWSynthParameterAttackDuration + i) {
        case TWSynthParameterAttackDuration: setAmpAttackDurationSeconds(value); break;
        case TWSynthParameterDecayDuration: setAmpDecayDurationSeconds(value); break;
        case TWSynthParameterSustainLevel: setAmpSustainFraction(value); break;
        case TWSynthParameterReleaseDuration: setAmpReleaseDurationSeconds(value); break;
        case TWSynthParameterFilterAttackDuration: setFilterAttackDurationSeconds(value); break;
        case TWSynthParameterFilterDecayDuration: setFilterDecayDurationSeconds(value); break;
        case TWSynthParameterFilterSustainLevel: setFilterSustainFraction(value); break;
        // Only the last address, the filter's release, is left for the default.
        default: setFilterReleaseDurationSeconds(value); break;
        }
    }
}

void TWSynthDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    const std::uint32_t buffers = outBufferList != nullptr ? outBufferList->numberBuffers : 0;
    // A missing buffer leaves its side null; a scratch row of one chunk's length goes along with
    // each side below.
    float* left = buffers >= 1 ? outBufferList->channel(0) : nullptr;
    float* right = buffers >= 2 ? outBufferList->channel(1) : nullptr;
    float scratch[2][kChunkSize];
    // Chunks on the sample time's grid of kChunkSize frames, whatever the buffers: the control
    // step (note requests, ramps, envelopes) comes at each grid frame, and a chunk a buffer or an
    // event cuts goes on in the next call with the values it began with.
    twForEachGridPart<kChunkSize>(now, frameCount, [&](std::uint32_t c, std::uint32_t n, std::uint32_t into) {
        // With now at 40, 32 frames and chunks of 16, the parts are 8, 16 and 8 frames long. The
        // first finishes the chunk begun at 32, and the control step comes at 48 and 64.
        const bool startsChunk = into == 0;
        if (startsChunk) {
            const std::int64_t t = now + c;
            // The plain load spares the atomic exchange when nothing has changed. Envelopes go
            // before the requests, so a note drained in this step finds the settings just handed
            // over.
            if (pendingEnvelopes_.load(synthRelaxed) != 0) applyEnvelopes();
            requests_.drain([this](const TWNoteRequest& request) { applyRequest(request); });
            // The ramps are advanced to the absolute sample time, not by a frame count, and the
            // results stay in members, so a chunk cut by the end of a call still has them in the
            // next one.
            masterVolume = masterVolumeRamp.advanceTo(t);
            pitchOffset = pitchBendRamp.advanceTo(t);
            vibratoDepth = vibratoDepthRamp.advanceTo(t);
            cutoffMultiple = filterCutoffRamp.advanceTo(t);
            cutoffStrength = filterStrengthRamp.advanceTo(t);
            resLinear = filterResonanceRamp.advanceTo(t);
        }
        TWCoreSynth::renderChunkPart(startsChunk, n, twGridPartOutput<kChunkSize>(left, bufferOffset + c, scratch[0]),
                                     twGridPartOutput<kChunkSize>(right, bufferOffset + c, scratch[1]));
    });
}

// MARK: - Function interface

TWDSPBase* createTWSynthDSP(int /*channelCount*/, double /*sampleRate*/) { return new TWSynthDSP(); }

void doTWSynthPlayNote(TWDSPBase* dsp, unsigned noteNumber, unsigned velocity, float noteFrequency) {
    // The result is dropped, so a caller of the plain function does not learn that a note was
    // refused.
    if (TWSynthDSP* s = synth(dsp)) s->playNote(noteNumber, velocity, noteFrequency);
}

void doTWSynthStopNote(TWDSPBase* dsp, unsigned noteNumber, bool immediate) {
    if (TWSynthDSP* s = synth(dsp)) s->stopNote(noteNumber, immediate);
}

void doTWSynthSustainPedal(TWDSPBase* dsp, bool down) {
    if (TWSynthDSP* s = synth(dsp)) s->sustainPedal(down);
}

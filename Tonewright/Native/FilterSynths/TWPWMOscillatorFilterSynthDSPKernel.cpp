#include "Tonewright/Native/FilterSynths/TWPWMOscillatorFilterSynthDSPKernel.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "Tonewright/Native/DSP/sp_blosc.h"
#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"

namespace {

constexpr float kMaximum = TWFilterSynthDSPKernel::kMaximumFrequency;

void setEnvelope(sp_adsr* envelope, float attack, float decay, float sustain, float release) {
    envelope->attack = attack;
    envelope->decay = decay;
    envelope->sustain = sustain;
    envelope->release = release;
}

} // namespace

// MARK: - Note state

TWPWMOscillatorFilterSynthDSPKernel::NoteState::NoteState() { sp_blsquare_create(&oscillator); }

TWPWMOscillatorFilterSynthDSPKernel::NoteState::~NoteState() { sp_blsquare_destroy(&oscillator); }

void TWPWMOscillatorFilterSynthDSPKernel::NoteState::allocateModules() {
    if (oscillatorMade_) return;
    // The first init allocates the oscillator's state; later ones clear it in place.
    oscillatorMade_ = sp_blsquare_init(static_cast<TWPWMOscillatorFilterSynthDSPKernel&>(*kernel).sp, oscillator) == 1;
}

void TWPWMOscillatorFilterSynthDSPKernel::NoteState::prepare() {
    sp_data* sp = static_cast<TWPWMOscillatorFilterSynthDSPKernel&>(*kernel).sp;
    sp_adsr_init(sp, amplitudeEnvelope);
    sp_blsquare_init(sp, oscillator);
    *oscillator->freq = 0;
    *oscillator->amp = 0;
    *oscillator->width = 0.5f;
    sp_adsr_init(sp, filterEnvelope);
    sp_moogladder_init(sp, ladderFilter);
    ladderFilter->freq = kMaximum;
    ladderFilter->res = 0;
    sp_adsr_init(sp, pitchEnvelope);
}

void TWPWMOscillatorFilterSynthDSPKernel::NoteState::noteOn(int noteNumber, int velocity, float frequency) {
    TWFilterSynthDSPKernel::NoteState::noteOn(noteNumber, velocity, frequency);
    if (velocity == 0) return;
    *oscillator->freq = frequency;
    *oscillator->amp = static_cast<float>(velocity) / 127.0f;
}

float TWPWMOscillatorFilterSynthDSPKernel::NoteState::keyTrackingOffset(float bentFrequency, float cutoff,
                                                                         float keyTracking) noexcept {
    if (!(bentFrequency > kKeyTrackingReference)) return 0;
    const float ratio = bentFrequency / kKeyTrackingReference;
    float exponent = 1.0f / (12.0f - std::log2(ratio));
    if (exponent < 1.0f / 24.0f) exponent = 1.0f / 24.0f;
    const float keyFactor = std::pow(ratio, exponent);
    return ((kMaximum - cutoff) / 3.33f) * ((keyFactor - 1.0f) * keyTracking);
}

float TWPWMOscillatorFilterSynthDSPKernel::NoteState::velocityScale(float filterVelocity,
                                                                     float velocityAmplitude) noexcept {
    return filterVelocity * velocityAmplitude + (1.0f - filterVelocity);
}

void TWPWMOscillatorFilterSynthDSPKernel::NoteState::beginSegment() {
    auto& k = static_cast<TWPWMOscillatorFilterSynthDSPKernel&>(*kernel);
    Segment& s = segment_;
    s.base = *oscillator->freq;
    s.bent = clampFrequency(s.base * std::exp2(k.value(pitchBend) / 12.0f));
    *oscillator->freq = s.bent;
    *oscillator->width = k.pulseWidth();
    setEnvelope(amplitudeEnvelope, k.value(attackDuration), k.value(decayDuration), k.value(sustainLevel),
                k.value(releaseDuration));
    setEnvelope(pitchEnvelope, k.value(pitchAttackDuration), k.value(pitchDecayDuration), k.value(pitchSustainLevel),
                k.value(pitchReleaseDuration));
    s.cutoff = k.value(filterCutoffFrequency);
    ladderFilter->freq = s.cutoff;
    ladderFilter->res = k.value(filterResonance);
    setEnvelope(filterEnvelope, k.value(filterAttackDuration), k.value(filterDecayDuration),
                k.value(filterSustainLevel), k.value(filterReleaseDuration));

    s.scale = velocityScale(k.value(filterVelocity), *oscillator->amp);
    s.trackingOffset = keyTrackingOffset(s.bent, s.cutoff, k.value(filterKeyTracking));
    s.vibratoDepthOctaves = k.value(vibratoDepth) / 12.0f;
    s.vibratoRate = k.value(vibratoRate);
    s.semitones = k.value(pitchADSRSemitones);
    s.lfoDepth = k.value(filterLFODepth);
    s.lfoRate = k.value(filterLFORate);
    s.envelopeStrength = k.value(filterEnvelopeStrength);
}

float TWPWMOscillatorFilterSynthDSPKernel::NoteState::renderFrame(float vibratoFrequency, float lfoCutoff) {
    sp_data* sp = static_cast<TWPWMOscillatorFilterSynthDSPKernel&>(*kernel).sp;
    const Segment& s = segment_;
    float oscillatorOut = 0;
    sp_adsr_compute(sp, amplitudeEnvelope, &gate, &amplitude);

    if (s.semitones != 0) {
        float pitch = 0;
        sp_adsr_compute(sp, pitchEnvelope, &gate, &pitch);
        *oscillator->freq = clampFrequency(vibratoFrequency * std::exp2(s.semitones * pitch / 12.0f));
    } else {
        *oscillator->freq = vibratoFrequency;
    }
    sp_blsquare_compute(sp, oscillator, nullptr, &oscillatorOut);

    float filterOut = 0;
    float envelope = 0;
    sp_adsr_compute(sp, filterEnvelope, &gate, &envelope);
    filterEnvelopeValue = s.envelopeStrength * envelope;
    const float cutoff = lfoCutoff + s.scale * filterEnvelopeValue * (kMaximum - lfoCutoff) + s.trackingOffset;
    ladderFilter->freq = clampFrequency(cutoff);
    sp_moogladder_compute(sp, ladderFilter, &oscillatorOut, &filterOut);

    return amplitude * filterOut;
}

void TWPWMOscillatorFilterSynthDSPKernel::NoteState::render(int frameCount, float* left, float* right) {
    auto& k = static_cast<TWPWMOscillatorFilterSynthDSPKernel&>(*kernel);
    beginSegment();
    const Segment& s = segment_;
    for (int i = 0; i < frameCount; ++i) {
        const auto frame = static_cast<std::uint32_t>(i);
        const float vibratoFrequency = s.bent * std::exp2(s.vibratoDepthOctaves * k.lfoSine(s.vibratoRate, frame));
        const float lfoCutoff = clampFrequency(s.cutoff * std::exp2(s.lfoDepth * k.lfoSine(s.lfoRate, frame)));
        const float sample = renderFrame(vibratoFrequency, lfoCutoff);
        left[i] += sample;
        if (right) right[i] += sample;
    }
    endSegment();
}

void TWPWMOscillatorFilterSynthDSPKernel::NoteState::renderFrames(int frameCount, float* left, float* right) {
    // Module by module over the stretch: each module sees the inputs of the frame-by-frame path in
    // the same order, so the samples are the same.
    const int n = frameCount;
    if (n <= 0) return;
    std::array<float, kFrameBlock> signal;
    std::array<float, kFrameBlock> cutoffs;
    std::array<float, kFrameBlock> amplitudes;
    const bool steady = renderSources(n, signal.data(), cutoffs.data(), amplitudes.data());

    // A cutoff that does not move is the block path's case: one coefficient check, then the same
    // samples. The last cutoff stays in the filter, as after the frame-by-frame path.
    sp_data* sp = static_cast<const TWPWMOscillatorFilterSynthDSPKernel&>(*kernel).sp;
    std::array<float, kFrameBlock> filtered;
    if (steady) {
        ladderFilter->freq = cutoffs[0];
        sp_moogladder_compute_block(sp, ladderFilter, signal.data(), filtered.data(), n);
        ladderFilter->freq = cutoffs[static_cast<std::size_t>(n - 1)];
    } else {
        for (int i = 0; i < n; ++i) {
            const auto f = static_cast<std::size_t>(i);
            ladderFilter->freq = cutoffs[f];
            sp_moogladder_compute(sp, ladderFilter, &signal[f], &filtered[f]);
        }
    }
    mix(n, amplitudes.data(), filtered.data(), left, right);
}

bool TWPWMOscillatorFilterSynthDSPKernel::NoteState::renderSources(int frameCount, float* signal, float* cutoffs,
                                                                   float* amplitudes) {
    const auto& k = static_cast<const TWPWMOscillatorFilterSynthDSPKernel&>(*kernel);
    sp_data* sp = k.sp;
    const Segment& s = segment_;
    const int n = frameCount;
    if (n <= 0) return true;

    std::array<float, kFrameBlock> gates;
    std::array<float, kFrameBlock> envelopes;
    std::fill_n(gates.begin(), n, gate);
    sp_adsr_compute_block(sp, amplitudeEnvelope, gates.data(), amplitudes, n);
    amplitude = amplitudes[n - 1];
    sp_adsr_compute_block(sp, filterEnvelope, gates.data(), envelopes.data(), n);

    const float* vibratoFactors = k.frameVibratoFactors();
    if (s.semitones != 0) {
        std::array<float, kFrameBlock> pitches;
        sp_adsr_compute_block(sp, pitchEnvelope, gates.data(), pitches.data(), n);
        for (int i = 0; i < n; ++i) {
            *oscillator->freq = clampFrequency(s.bent * vibratoFactors[i] * std::exp2(s.semitones * pitches[i] / 12.0f));
            sp_blsquare_compute(sp, oscillator, nullptr, &signal[i]);
        }
    } else if (k.frameVibratoIsFlat()) {
        *oscillator->freq = s.bent;
        sp_blsquare_compute_block(sp, oscillator, nullptr, signal, n);
    } else {
        for (int i = 0; i < n; ++i) {
            *oscillator->freq = s.bent * vibratoFactors[i];
            sp_blsquare_compute(sp, oscillator, nullptr, &signal[i]);
        }
    }

    const float* lfoCutoffs = k.frameLFOCutoffs();
    bool steady = true;
    for (int i = 0; i < n; ++i) {
        const float envelopeValue = s.envelopeStrength * envelopes[static_cast<std::size_t>(i)];
        const float lfoCutoff = lfoCutoffs[i];
        const float cutoff = lfoCutoff + s.scale * envelopeValue * (kMaximum - lfoCutoff) + s.trackingOffset;
        cutoffs[i] = clampFrequency(cutoff);
        steady = steady && cutoffs[i] == cutoffs[0];
    }
    filterEnvelopeValue = s.envelopeStrength * envelopes[static_cast<std::size_t>(n - 1)];
    return steady;
}

void TWPWMOscillatorFilterSynthDSPKernel::NoteState::mix(int frameCount, const float* amplitudes,
                                                         const float* filtered, float* left, float* right) noexcept {
    for (int i = 0; i < frameCount; ++i) {
        const float sample = amplitudes[i] * filtered[i];
        left[i] += sample;
        if (right) right[i] += sample;
    }
}

void TWPWMOscillatorFilterSynthDSPKernel::NoteState::endSegment() {
    *oscillator->freq = segment_.base;
    finishSegment();
}

// MARK: - Kernel

TWPWMOscillatorFilterSynthDSPKernel::TWPWMOscillatorFilterSynthDSPKernel() {
    for (int note = 0; note < kNoteCount; ++note) {
        auto state = std::make_unique<NoteState>();
        state->kernel = this;
        noteStates[static_cast<std::size_t>(note)] = std::move(state);
    }
}

void TWPWMOscillatorFilterSynthDSPKernel::renderNotes(int frameCount, float* left, float* right) noexcept {
    const int n = frameCount;
    if (n <= 0) return;
    TWFilterSynthDSPKernel::NoteState* note = playingNotes();
    for (;;) {
        NoteState* group[4];
        int count = 0;
        for (TWFilterSynthDSPKernel::NoteState* next = note; next != nullptr && count < 4; next = next->next) {
            group[count++] = static_cast<NoteState*>(next);
        }
        if (count < 4) break;
        GroupBuffers& b = group_;
        sp_moogladder* filters[4];
        const float* in[4];
        const float* cutoffs[4];
        float* out[4];
        for (std::size_t g = 0; g < 4; ++g) {
            group[g]->renderSources(n, b.signal[g].data(), b.cutoffs[g].data(), b.amplitudes[g].data());
            filters[g] = group[g]->ladderFilter;
            in[g] = b.signal[g].data();
            cutoffs[g] = b.cutoffs[g].data();
            out[g] = b.filtered[g].data();
        }
        // A still cutoff takes the same path: its coefficients are formed once, as in the block
        // path, and the samples are the one-sample compute's either way.
        sp_moogladder_compute4(sp, filters, in, cutoffs, out, n);
        for (std::size_t g = 0; g < 4; ++g) NoteState::mix(n, b.amplitudes[g].data(), b.filtered[g].data(), left, right);
        note = group[3]->next;
    }
    for (; note != nullptr; note = note->next) note->renderFrames(n, left, right);
}

void TWPWMOscillatorFilterSynthDSPKernel::setParameter(std::uint64_t address, float value) {
    if (address == pulseWidthAddress) pulseWidthRamper.setUIValue(pulseWidthRange.clamp(value));
    else TWFilterSynthDSPKernel::setParameter(address, value);
}

float TWPWMOscillatorFilterSynthDSPKernel::getParameter(std::uint64_t address) const {
    return address == pulseWidthAddress ? pulseWidthRamper.getUIValue() : TWFilterSynthDSPKernel::getParameter(address);
}

void TWPWMOscillatorFilterSynthDSPKernel::startRamp(std::uint64_t address, float value, std::uint32_t duration) {
    if (address == pulseWidthAddress) pulseWidthRamper.startRamp(pulseWidthRange.clamp(value), duration);
    else TWFilterSynthDSPKernel::startRamp(address, value, duration);
}

void TWPWMOscillatorFilterSynthDSPKernel::setParameterImmediately(std::uint64_t address, float value) {
    if (address != pulseWidthAddress) {
        TWFilterSynthDSPKernel::setParameterImmediately(address, value);
        return;
    }
    const float clamped = pulseWidthRange.clamp(value);
    pulseWidth_.store(clamped, std::memory_order_relaxed);
    pulseWidthRamper.setImmediate(clamped);
}

float TWPWMOscillatorFilterSynthDSPKernel::parameterValue(std::uint64_t address) const {
    return address == pulseWidthAddress ? pulseWidth() : TWFilterSynthDSPKernel::parameterValue(address);
}

void TWPWMOscillatorFilterSynthDSPKernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    pulseWidth_.store(pulseWidthRamper.getAndStep(), std::memory_order_relaxed);
    renderSegment(frameCount, bufferOffset);
}

void TWPWMOscillatorFilterSynthDSPKernel::init(int channelCount, double rate) {
    TWFilterSynthDSPKernel::init(channelCount, rate);
    pulseWidthRamper.init();
}

void TWPWMOscillatorFilterSynthDSPKernel::reset() { pulseWidthRamper.reset(); }

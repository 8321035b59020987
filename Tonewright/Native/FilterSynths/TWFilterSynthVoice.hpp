#pragma once
// The voice steps the filter synths share, once: pitch bend, the amplitude and filter envelopes,
// vibrato, the filter LFO, the ladder filter, the mix into both channels and the release end.
// A synth's note state derives from TWFilterSynthVoice<itself> and supplies, without a virtual
// call per sample:
//
//   static constexpr bool kPitchEnvelope;    // the pitch envelope moves the frequency
//   float frequency() const;                  // the note's frequency between segments
//   void setFrequency(float);                 // the oscillator's frequency for the next samples
//   void beginOscillatorSegment();            // the oscillator's own per-segment values
//   float filterEnvelopeScale() const;        // the filter envelope's share (1: all of it)
//   float keyTrackingFor(float bent, float cutoff) const; // added to the cutoff (0: none)
//   void computeOscillator(float* out);       // one sample
//   void computeOscillatorBlock(float* out, int n); // n samples at one frequency
//
// and may hide computeOscillatorBlocks (below) with a call that steps several notes together.
//
// Included by the synths' kernel headers; the module headers it needs are the C module library's.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/FilterSynths/TWFilterSynthDSPKernel.hpp"

template <class Voice>
class TWFilterSynthVoice : public TWFilterSynthDSPKernel::NoteState {
public:
    using Kernel = TWFilterSynthDSPKernel;

    /// Fills the kernel's note table with a `Voice` for each note number, each given the kernel
    /// and its number.
    static void makeNoteStates(Kernel& k) {
        for (std::size_t n = 0; n < k.noteStates.size(); ++n) {
            auto note = std::make_unique<Voice>();
            note->kernel = &k;
            note->number = n;
            k.noteStates[n] = std::move(note);
        }
    }

    /// (velocity / 127)², computed in double precision.
    static float squaredVelocityAmplitude(int velocity) noexcept {
        const double share = static_cast<double>(velocity) / 127.0;
        return static_cast<float>(share * share);
    }

    void beginSegment() final {
        Voice& v = self();
        const Kernel& k = *kernel;
        Segment& s = segment_;
        s.base = v.frequency();
        s.bent = Kernel::clampFrequency(s.base * std::exp2(k.value(Kernel::pitchBend) / 12.0f));
        v.setFrequency(s.bent);
        v.beginOscillatorSegment();
        setEnvelope(amplitudeEnvelope, k.value(Kernel::attackDuration), k.value(Kernel::decayDuration),
                    k.value(Kernel::sustainLevel), k.value(Kernel::releaseDuration));
        if constexpr (Voice::kPitchEnvelope) {
            setEnvelope(pitchEnvelope, k.value(Kernel::pitchAttackDuration), k.value(Kernel::pitchDecayDuration),
                        k.value(Kernel::pitchSustainLevel), k.value(Kernel::pitchReleaseDuration));
        }
        s.cutoff = k.value(Kernel::filterCutoffFrequency);
        ladderFilter->freq = s.cutoff;
        ladderFilter->res = k.value(Kernel::filterResonance);
        setEnvelope(filterEnvelope, k.value(Kernel::filterAttackDuration), k.value(Kernel::filterDecayDuration),
                    k.value(Kernel::filterSustainLevel), k.value(Kernel::filterReleaseDuration));

        s.scale = v.filterEnvelopeScale();
        s.trackingOffset = v.keyTrackingFor(s.bent, s.cutoff);
        s.vibratoDepthOctaves = k.value(Kernel::vibratoDepth) / 12.0f;
        s.vibratoRate = k.value(Kernel::vibratoRate);
        s.semitones = Voice::kPitchEnvelope ? k.value(Kernel::pitchADSRSemitones) : 0.0f;
        s.lfoDepth = k.value(Kernel::filterLFODepth);
        s.lfoRate = k.value(Kernel::filterLFORate);
        s.envelopeStrength = k.value(Kernel::filterEnvelopeStrength);
    }

    void endSegment() final {
        self().setFrequency(segment_.base);
        finishIfFaded();
    }

    /// The whole segment frame by frame, each frame's vibrato and filter LFO computed here.
    void render(int frameCount, float* left, float* right) final {
        const Kernel& k = *kernel;
        beginSegment();
        const Segment& s = segment_;
        for (int i = 0; i < frameCount; ++i) {
            const auto frame = static_cast<std::uint32_t>(i);
            const float vibratoFrequency = s.bent * std::exp2(s.vibratoDepthOctaves * k.lfoSine(s.vibratoRate, frame));
            const float lfoCutoff =
                Kernel::clampFrequency(s.cutoff * std::exp2(s.lfoDepth * k.lfoSine(s.lfoRate, frame)));
            const float sample = renderFrame(vibratoFrequency, lfoCutoff);
            left[i] += sample;
            if (right) right[i] += sample;
        }
        endSegment();
    }

    void renderFrames(int frameCount, float* left, float* right) final {
        // Module by module over the stretch: each module sees the inputs of the frame-by-frame
        // path in the same order, so the samples are the same.
        const int n = frameCount;
        if (n <= 0) return;
        std::array<float, Kernel::kFrameBlock> signal;
        std::array<float, Kernel::kFrameBlock> cutoffs;
        std::array<float, Kernel::kFrameBlock> amplitudes;
        const Sources sources = renderSources(n, signal.data(), cutoffs.data(), amplitudes.data());

        // A cutoff that does not move is the block path's case: one coefficient check, then the
        // same samples. The last cutoff stays in the filter, as after the frame-by-frame path.
        sp_data* sp = kernel->moduleContext();
        std::array<float, Kernel::kFrameBlock> filtered;
        if (sources.steady) {
            ladderFilter->freq = cutoffs[0];
            sp_moogladder_compute_block(sp, ladderFilter, signal.data(), filtered.data(), n);
            ladderFilter->freq = cutoffs[sources.heldCutoff ? 0 : static_cast<std::size_t>(n - 1)];
        } else {
            for (int i = 0; i < n; ++i) {
                const auto f = static_cast<std::size_t>(i);
                ladderFilter->freq = cutoffs[f];
                sp_moogladder_compute(sp, ladderFilter, &signal[f], &filtered[f]);
            }
        }
        mix(n, amplitudes.data(), sources.heldAmplitude, filtered.data(), left, right);
    }

    /// computeOscillatorBlock(outs[g], n) for `count` notes.
    static void computeOscillatorBlocks(Voice* const* voices, float* const* outs, int count, int n) noexcept {
        for (int g = 0; g < count; ++g) voices[g]->computeOscillatorBlock(outs[g], n);
    }

    /// What renderSources wrote of the stretch.
    struct Sources {
        /// Every cutoff equals cutoffs[0].
        bool steady = true;
        /// Only cutoffs[0] is written: every frame's cutoff.
        bool heldCutoff = false;
        /// Only amplitudes[0] is written: every frame's amplitude.
        bool heldAmplitude = false;
    };

    /// renderFrames up to the ladder filter: the filter's input into `signal`, its cutoff of each
    /// frame into `cutoffs` and the amplitude envelope into `amplitudes`, only the first of either
    /// where it holds over the stretch (a settled envelope, no filter LFO). Given `deferred`, an
    /// oscillator at one frequency is left for the caller's computeOscillatorBlock (its frequency
    /// set) and *deferred says so.
    Sources renderSources(int frameCount, float* signal, float* cutoffs, float* amplitudes, bool* deferred = nullptr) {
        Voice& v = self();
        const Kernel& k = *kernel;
        sp_data* sp = k.moduleContext();
        const Segment& s = segment_;
        const int n = frameCount;
        Sources sources;
        if (n <= 0) return sources;

        // The gate holds over the stretch: a settled envelope gives its level without a block.
        std::array<float, Kernel::kFrameBlock> gates;
        bool gatesFilled = false;
        const auto gateValues = [&]() -> const float* {
            if (!gatesFilled) fill(gates.data(), n, gate);
            gatesFilled = true;
            return gates.data();
        };
        sources.heldAmplitude = sp_adsr_hold(sp, amplitudeEnvelope, gate, &amplitudes[0]) != 0;
        if (!sources.heldAmplitude) sp_adsr_compute_block(sp, amplitudeEnvelope, gateValues(), amplitudes, n);
        amplitude = amplitudes[sources.heldAmplitude ? 0 : n - 1];
        std::array<float, Kernel::kFrameBlock> envelopes;
        const bool heldEnvelope = sp_adsr_hold(sp, filterEnvelope, gate, &envelopes[0]) != 0;
        if (!heldEnvelope) sp_adsr_compute_block(sp, filterEnvelope, gateValues(), envelopes.data(), n);
        const float envelope = envelopes[heldEnvelope ? 0 : static_cast<std::size_t>(n - 1)];

        const float* vibratoFactors = k.frameVibratoFactors();
        if (Voice::kPitchEnvelope && s.semitones != 0) {
            std::array<float, Kernel::kFrameBlock> pitches;
            sp_adsr_compute_block(sp, pitchEnvelope, gateValues(), pitches.data(), n);
            for (int i = 0; i < n; ++i) {
                v.setFrequency(
                    Kernel::clampFrequency(s.bent * vibratoFactors[i] * std::exp2(s.semitones * pitches[i] / 12.0f)));
                v.computeOscillator(&signal[i]);
            }
        } else if (k.frameVibratoIsFlat()) {
            v.setFrequency(s.bent);
            if (deferred != nullptr) *deferred = true;
            else v.computeOscillatorBlock(signal, n);
        } else {
            for (int i = 0; i < n; ++i) {
                v.setFrequency(s.bent * vibratoFactors[i]);
                v.computeOscillator(&signal[i]);
            }
        }

        if (heldEnvelope && k.frameLFOCutoffsAreFlat()) {
            cutoffs[0] = cutoffAt(envelope, k.frameLFOCutoffs()[0]);
            sources.heldCutoff = true;
        } else {
            if (heldEnvelope) fill(envelopes.data(), n, envelope);
            sources.steady = fillCutoffs(n, envelopes.data(), k.frameLFOCutoffs(), cutoffs);
        }
        filterEnvelopeValue = s.envelopeStrength * envelope;
        return sources;
    }

    /// Adds amplitudes[i] · filtered[i] into both channels (right may be null); `held`: amplitudes[0]
    /// for every frame.
    static void mix(int frameCount, const float* amplitudes, bool held, const float* filtered, float* left,
                    float* right) noexcept {
        for (int i = 0; i < frameCount; ++i) {
            const float sample = amplitudes[held ? 0 : i] * filtered[i];
            left[i] += sample;
            if (right) right[i] += sample;
        }
    }

    /// mix() for `count` notes one after the other, four frames at a time: each frame's sum takes
    /// the notes in their order, as count calls of mix() do.
    static void mixNotes(int count, int frameCount, const float* const* amplitudes, const bool* held,
                         const float* const* filtered, float* left, float* right) noexcept {
        if (right == left) {
            for (int g = 0; g < count; ++g) mix(frameCount, amplitudes[g], held[g], filtered[g], left, right);
            return;
        }
        int i = 0;
        for (; i + 4 <= frameCount; i += 4) {
            Float4 l = load4(left + i);
            Float4 r = right ? load4(right + i) : Float4{};
            for (int g = 0; g < count; ++g) {
                const Float4 a = held[g] ? splat4(amplitudes[g][0]) : load4(amplitudes[g] + i);
                const Float4 sample = a * load4(filtered[g] + i);
                l += sample;
                r += sample;
            }
            store4(left + i, l);
            if (right) store4(right + i, r);
        }
        for (int g = 0; g < count; ++g) {
            const float* a = held[g] ? amplitudes[g] : amplitudes[g] + i;
            mix(frameCount - i, a, held[g], filtered[g] + i, left + i, right ? right + i : nullptr);
        }
    }

    /// The playing notes of a kernel whose notes are all `Voice`s, up to kLadderLanes at a time
    /// with their ladder filters stepped side by side, a group's last lanes filled up to a
    /// multiple of kLadderLaneStep with silent filters, each note's samples added in list order.
    static void renderGroups(Kernel& k, int frameCount, float* left, float* right) noexcept {
        const int n = frameCount;
        if (n <= 0) return;
        constexpr int kLanes = Kernel::kLadderLanes;
        constexpr int kStep = Kernel::kLadderLaneStep;
        static_assert(kLanes % kStep == 0 && kStep % 4 == 0 && kLanes <= SP_MOOGLADDER_MAX_LANES);
        Kernel::NoteState* note = k.playingNotes();
        while (note != nullptr) {
            Voice* lane[kLanes];
            int count = 0;
            for (Kernel::NoteState* next = note; next != nullptr && count < kLanes; next = next->next) {
                lane[count++] = static_cast<Voice*>(next);
            }
            const int lanes = (count + kStep - 1) / kStep * kStep;
            Kernel::GroupBuffers& b = k.groupBuffers;
            sp_moogladder* filters[kLanes];
            const float* in[kLanes];
            const float* cutoffs[kLanes];
            float* out[kLanes];
            // Oscillators at one frequency over the stretch are stepped together afterwards.
            Voice* flat[kLanes];
            float* flatOut[kLanes];
            int flatCount = 0;
            float heldCutoffs[kLanes];
            bool cutoffHeld[kLanes];
            bool heldAmplitudes[kLanes];
            bool allHeld = true;
            for (std::size_t g = 0; g < static_cast<std::size_t>(count); ++g) {
                bool deferred = false;
                const Sources sources =
                    lane[g]->renderSources(n, b.signal[g].data(), b.cutoffs[g].data(), b.amplitudes[g].data(), &deferred);
                heldCutoffs[g] = b.cutoffs[g][0];
                heldAmplitudes[g] = sources.heldAmplitude;
                cutoffHeld[g] = sources.heldCutoff;
                allHeld = allHeld && sources.heldCutoff;
                if (deferred) {
                    flat[flatCount] = lane[g];
                    flatOut[flatCount++] = b.signal[g].data();
                }
                filters[g] = lane[g]->ladderFilter;
            }
            for (std::size_t g = static_cast<std::size_t>(count); g < static_cast<std::size_t>(lanes); ++g) {
                // A silent filter: input 0 keeps its stages at 0.
                fill(b.signal[g].data(), n, 0.0f);
                heldCutoffs[g] = Kernel::kMaximumFrequency;
                cutoffHeld[g] = true;
                filters[g] = &k.fillFilters[g - static_cast<std::size_t>(count)];
            }
            for (std::size_t g = 0; g < static_cast<std::size_t>(lanes); ++g) {
                in[g] = b.signal[g].data();
                cutoffs[g] = b.cutoffs[g].data();
                out[g] = b.signal[g].data();
            }
            Voice::computeOscillatorBlocks(flat, flatOut, flatCount, n);
            // A still cutoff takes the same path: its coefficients are formed once, as in the
            // block path, and the samples are the one-sample compute's either way.
            if (allHeld) {
                sp_moogladder_compute_lanes_at(k.moduleContext(), lanes, filters, in, heldCutoffs, out, n);
            } else {
                for (std::size_t g = 0; g < static_cast<std::size_t>(lanes); ++g) {
                    if (cutoffHeld[g]) fill(b.cutoffs[g].data(), n, heldCutoffs[g]);
                }
                sp_moogladder_compute_lanes(k.moduleContext(), lanes, filters, in, cutoffs, out, n);
            }
            const float* amplitudes[kLanes];
            for (std::size_t g = 0; g < static_cast<std::size_t>(count); ++g) amplitudes[g] = b.amplitudes[g].data();
            mixNotes(count, n, amplitudes, heldAmplitudes, in, left, right);
            note = lane[count - 1]->next;
        }
    }

protected:
    using Float4 = float __attribute__((vector_size(16)));
    static Float4 load4(const float* p) noexcept {
        Float4 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void store4(float* p, Float4 v) noexcept { std::memcpy(p, &v, sizeof v); }
    static Float4 splat4(float value) noexcept { return Float4{value, value, value, value}; }
    static void fill(float* p, int n, float value) noexcept {
        const Float4 v = splat4(value);
        int i = 0;
        for (; i + 4 <= n; i += 4) store4(p + i, v);
        for (; i < n; ++i) p[i] = value;
    }

    /// A frame's cutoff from the filter envelope's value and the LFO-moved cutoff.
    float cutoffAt(float envelope, float lfoCutoff) const noexcept {
        const Segment& s = segment_;
        const float envelopeValue = s.envelopeStrength * envelope;
        return Kernel::clampFrequency(lfoCutoff + s.scale * envelopeValue * (Kernel::kMaximumFrequency - lfoCutoff) +
                                      s.trackingOffset);
    }

    /// The cutoff of each frame from the filter envelope's values and the LFO-moved cutoffs, four
    /// frames at a time with the one-frame arithmetic; true when every cutoff equals the first.
    bool fillCutoffs(int frameCount, const float* envelopes, const float* lfoCutoffs, float* cutoffs) const noexcept {
        const Segment& s = segment_;
        constexpr float top = Kernel::kMaximumFrequency;
        const int n = frameCount;
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            const Float4 lfoCutoff = load4(lfoCutoffs + i);
            const Float4 envelopeValue = s.envelopeStrength * load4(envelopes + i);
            const Float4 cutoff = lfoCutoff + s.scale * envelopeValue * (top - lfoCutoff) + s.trackingOffset;
            // clampFrequency: NaN and below 0 become 0, above the top the top.
            const Float4 zero{};
            const Float4 topVector = splat4(top);
            store4(cutoffs + i, cutoff >= zero ? (cutoff > topVector ? topVector : cutoff) : zero);
        }
        for (; i < n; ++i) cutoffs[i] = cutoffAt(envelopes[i], lfoCutoffs[i]);
        const Float4 first = splat4(cutoffs[0]);
        auto same = first == first; // every lane set: a cutoff is never NaN
        for (i = 0; i + 4 <= n; i += 4) same &= load4(cutoffs + i) == first;
        bool steady = (same[0] & same[1] & same[2] & same[3]) != 0;
        for (; i < n; ++i) steady = steady && cutoffs[i] == cutoffs[0];
        return steady;
    }

    static void setEnvelope(sp_adsr* envelope, float attack, float decay, float sustain, float release) noexcept {
        envelope->attack = attack;
        envelope->decay = decay;
        envelope->sustain = sustain;
        envelope->release = release;
    }

private:
    /// The values a segment renders with, set by beginSegment.
    struct Segment {
        float base = 0;
        float bent = 0;
        float cutoff = 0;
        float scale = 0;
        float trackingOffset = 0;
        float vibratoDepthOctaves = 0;
        float vibratoRate = 0;
        float semitones = 0;
        float lfoDepth = 0;
        float lfoRate = 0;
        float envelopeStrength = 0;
    };

    Voice& self() noexcept { return static_cast<Voice&>(*this); }

    /// One frame from the oscillator's frequency (vibrato applied) and the LFO-moved cutoff.
    float renderFrame(float vibratoFrequency, float lfoCutoff) {
        Voice& v = self();
        sp_data* sp = kernel->moduleContext();
        const Segment& s = segment_;
        float oscillatorOut = 0;
        sp_adsr_compute(sp, amplitudeEnvelope, &gate, &amplitude);

        if (Voice::kPitchEnvelope && s.semitones != 0) {
            float pitch = 0;
            sp_adsr_compute(sp, pitchEnvelope, &gate, &pitch);
            v.setFrequency(Kernel::clampFrequency(vibratoFrequency * std::exp2(s.semitones * pitch / 12.0f)));
        } else {
            v.setFrequency(vibratoFrequency);
        }
        v.computeOscillator(&oscillatorOut);

        float filterOut = 0;
        float envelope = 0;
        sp_adsr_compute(sp, filterEnvelope, &gate, &envelope);
        filterEnvelopeValue = s.envelopeStrength * envelope;
        const float cutoff =
            lfoCutoff + s.scale * filterEnvelopeValue * (Kernel::kMaximumFrequency - lfoCutoff) + s.trackingOffset;
        ladderFilter->freq = Kernel::clampFrequency(cutoff);
        sp_moogladder_compute(sp, ladderFilter, &oscillatorOut, &filterOut);

        return amplitude * filterOut;
    }

    Segment segment_;
};

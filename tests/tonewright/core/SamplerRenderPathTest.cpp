// The sampler engine's render against a plain per-frame reference kept here: every voice read
// frame by frame (each position the one before plus the step), its left and right filters stepped
// one sample at a time by the direct-form-I formula in double precision (the smooth filter's
// coefficients gliding first). The engine must match it within -110 dB of each call's full scale
// with mono and stereo samples, every filter mode, loops and sample ends inside chunks, loops
// shorter than a chunk and shorter than a step, loops that end on the last frame, retriggers and
// settings changed between calls. The reference prepares every voice fully for every chunk.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "SamplerTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_simd.h"

using namespace TonewrightCore;
using namespace coretest;

namespace renderpath {

// ---- The reference: one frame at a time, each filter on its own. ----

float frameAt(const float* channel, int index, int count) {
    return (index >= 0 && index < count) ? channel[index] : 0.0f;
}

float valueAt(const float* channel, int count, double position) {
    if (!(position >= 0.0 && position < count)) return 0.0f;
    const int i = static_cast<int>(position);
    const float t = static_cast<float>(position - i);
    return t == 0.0f ? channel[i] : (1.0f - t) * channel[i] + t * frameAt(channel, i + 1, count);
}

/// Frames at which a reference filter met its runaway guard (state cleared, output 0).
int referenceRunaways = 0;

/// y = a0 x + a1 x1 + a2 x2 - b1 y1 - b2 y2 in double precision, the state kept unrounded; an output
/// of magnitude 10^4 or more (or NaN) clears the state and gives 0.
template <typename F>
float referenceBiquad(F& f, float input) {
    const double x = input;
    const double y = f.a0 * x + f.a1 * f.x1 + f.a2 * f.x2 - f.b1 * f.y1 - f.b2 * f.y2;
    if (!(std::fabs(y) < 1e4)) {
        f.x1 = f.x2 = f.y1 = f.y2 = 0;
        return 0.0f;
    }
    f.x2 = f.x1;
    f.x1 = x;
    f.y2 = f.y1;
    f.y1 = y;
    return static_cast<float>(y);
}

/// The smooth filter: each coefficient first moves towards its target by the smoothing factor.
float referenceSmooth(SmoothPassFilter& f, float input) {
    const double k = f.smoothingFactor;
    f.a0 += (f.targetA0 - f.a0) * k;
    f.a1 += (f.targetA1 - f.a1) * k;
    f.a2 += (f.targetA2 - f.a2) * k;
    f.b1 += (f.targetB1 - f.b1) * k;
    f.b2 += (f.targetB2 - f.b2) * k;
    return referenceBiquad(f, input);
}

/// One voice's chunk: true when its sample ran out (or it has none).
bool referenceVoice(SamplerVoice& v, int frames, float* leftOut, float* rightOut, bool juno) {
    const SampleBuffer* buffer = v.sampleBuffer;
    if (!buffer) {
        if (frames > 0 && v.gainRampCount >= 1) {
            v.gainRampValue += v.gainRampIncrement;
            --v.gainRampCount;
        }
        return frames > 0;
    }
    const double loopStart = buffer->loopStartPoint;
    const double loopEnd = buffer->loopEndPoint;
    const double loopLimit = loopEnd + 1.0;
    const double loopLength = loopLimit - loopStart;
    const bool loops = buffer->isLooping && v.isLooping && loopLength > 0.0 && std::isfinite(loopLength);
    const int count = buffer->sampleCount;
    const float* c0 = buffer->samples;
    const float* c1 = buffer->channelCount >= 2 ? c0 + count : nullptr;
    const bool hasData = c0 && count > 0;
    for (int f = 0; f < frames; ++f) {
        if (v.gainRampCount >= 1) {
            v.gainRampValue += v.gainRampIncrement;
            --v.gainRampCount;
        }
        const double p = v.indexPoint;
        const bool inSeam = loops && p > loopEnd && p < loopLimit;
        if (p > buffer->endPoint && !inSeam) return true;
        float l = 0, r = 0;
        const float gain = v.tempGain * v.gainRampValue;
        if (inSeam) {
            if (hasData) {
                const float u = static_cast<float>(p - loopEnd);
                l = ((1.0f - u) * valueAt(c0, count, loopEnd) + u * valueAt(c0, count, loopStart)) * gain;
                r = c1 ? ((1.0f - u) * valueAt(c1, count, loopEnd) + u * valueAt(c1, count, loopStart)) * gain : l;
            }
        } else if (hasData && p >= 0.0 && p < count) {
            const int i = static_cast<int>(p);
            const float t = static_cast<float>(p - i);
            l = ((1.0f - t) * frameAt(c0, i, count) + t * frameAt(c0, i + 1, count)) * gain;
            r = c1 ? ((1.0f - t) * frameAt(c1, i, count) + t * frameAt(c1, i + 1, count)) * gain : l;
        }
        double next = p + v.multiplier * v.increment;
        if (loops && next >= loopLimit) {
            next -= loopLength;
            if (next >= loopLimit && std::isfinite(next)) next = loopStart + std::fmod(next - loopStart, loopLength);
        }
        v.indexPoint = next;
        if (v.isFilterEnabled) {
            const float leftIn = l;
            if (juno) {
                l = referenceSmooth(v.leftFilter2, l);
                r = referenceSmooth(v.rightFilter2, r);
                if (leftIn != 0 && v.leftFilter2.x1 == 0) ++referenceRunaways;
            } else {
                l = referenceBiquad(v.leftFilter, l);
                r = referenceBiquad(v.rightFilter, r);
                if (leftIn != 0 && v.leftFilter.x1 == 0) ++referenceRunaways;
            }
        }
        leftOut[f] += l;
        rightOut[f] += r;
    }
    return false;
}

void referenceChunk(TWCoreSampler& s, unsigned frames, float* left, float* right) {
    s.data->vibratoLFO.setFrequency(s.vibratoFrequency);
    const float pitch = s.pitchOffset + s.vibratoDepth * s.data->vibratoLFO.getSample();
    const float cutoff = s.isFilterEnabled ? s.cutoffMultiple.load() : -1.0f;
    const bool legatoHold = s.isMonophonic && s.isLegato;
    const int n = static_cast<int>(frames);
    const auto inUse = [&] { return std::min(s.polyphony.load(), static_cast<unsigned>(TWCoreSampler::kMaxPolyphony)); };
    if (s.stoppingAllVoices) {
        for (unsigned i = inUse(); i < static_cast<unsigned>(TWCoreSampler::kMaxPolyphony); ++i)
            if (!s.data->voice[i].isFree()) s.data->voice[i].stop();
    }
    for (unsigned i = 0; i < inUse(); ++i) {
        SamplerVoice& voice = s.data->voice[i];
        voice.restartVoiceLFO = s.restartVoiceLFO;
        if (voice.isFree()) continue;
        if (s.stoppingAllVoices) {
            voice.stop();
            continue;
        }
        const bool juno = s.isJunoFilter;
        // Every chunk's whole preparation, none kept from the chunk before.
        voice.forgetPreparation();
        if (voice.prepToGetSamples(n, s.masterVolume, pitch, cutoff, s.keyTracking, s.cutoffEnvelopeStrength,
                                   s.filterEnvelopeVelocityScaling, s.linearResonance, s.pitchADSRSemitones,
                                   s.voiceVibratoDepth, s.voiceVibratoFrequency, s.isVintageFilterADSR ? 1.0f : 0.0f,
                                   juno ? 1.0f : 0.0f, s.isGlideOn ? 1.0f : 0.0f,
                                   static_cast<float>(s.userCutoff.load()))) {
            voice.stop();
            continue;
        }
        if (referenceVoice(voice, n, left, right, juno) && !legatoHold) voice.stop();
    }
}

void referenceRender(TWCoreSampler& s, unsigned frames, float* left, float* right) {
    for (unsigned offset = 0; offset < frames; offset += TWCoreSampler::kChunkSize)
        referenceChunk(s, std::min(TWCoreSampler::kChunkSize, frames - offset), left + offset, right + offset);
}

// ---- Input and scripts. ----

/// Noise from a fixed generator, so that any difference in filtering or reading shows.
std::vector<float> noise(std::size_t count, std::uint32_t seed) {
    std::vector<float> v(count);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<std::int32_t>(seed)) * (0.5f / 2147483648.0f);
    }
    return v;
}

/// Where a looping sample loops: from a fifth to half way through (the end between two frames);
/// 12 or 3 whole frames near its start, as a single-cycle wave of a sound font loops (the high
/// notes step past the 3-frame loop in one frame); from a third to the last frame.
enum class Loop { halfway, twelveFrames, threeFrames, toLastFrame };

/// A planar sample of `channels` channels at `note`, answering the keys lo … hi.
void loadNoise(TWCoreSampler& s, int channels, int note, int lo, int hi, double seconds, Loop loop, bool looping,
               std::uint32_t seed) {
    const auto count = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> values = noise(count * static_cast<std::size_t>(channels), seed);
    TWSampleDataDescriptor d{};
    d.sampleDescriptor = mapping(note, looping);
    d.sampleDescriptor.minimumNoteNumber = lo;
    d.sampleDescriptor.maximumNoteNumber = hi;
    if (looping) {
        switch (loop) {
        case Loop::halfway:
            d.sampleDescriptor.loopStartPoint = static_cast<float>(count / 5);
            d.sampleDescriptor.loopEndPoint = static_cast<float>(count / 2) + 0.5f;
            break;
        case Loop::twelveFrames:
            d.sampleDescriptor.loopStartPoint = 100;
            d.sampleDescriptor.loopEndPoint = 111;
            break;
        case Loop::threeFrames:
            d.sampleDescriptor.loopStartPoint = 100;
            d.sampleDescriptor.loopEndPoint = 102;
            break;
        case Loop::toLastFrame:
            d.sampleDescriptor.loopStartPoint = static_cast<float>(count / 3);
            d.sampleDescriptor.loopEndPoint = 0; // the last frame
            break;
        }
    }
    d.sampleRate = static_cast<float>(kRate);
    d.isInterleaved = false;
    d.channelCount = channels;
    d.sampleCount = static_cast<std::int32_t>(count);
    d.data = values.data();
    s.loadSampleData(d);
}

enum class Filter { off, lowPass, smooth };
enum class Samples { mono, stereo, monoAndStereo };

struct Case {
    const char* name;
    Samples samples;
    Filter filter;
    bool vintage = false;
    bool looping = true;
    bool monophonic = false;
    Loop loop = Loop::halfway;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void setUp(TWCoreSampler& s, const Case& c) {
    s.init(kRate);
    const double seconds = c.looping ? 0.6 : 0.15;
    switch (c.samples) {
    case Samples::mono: loadNoise(s, 1, 60, 0, 127, seconds, c.loop, c.looping, 7); break;
    case Samples::stereo: loadNoise(s, 2, 60, 0, 127, seconds, c.loop, c.looping, 7); break;
    case Samples::monoAndStereo:
        loadNoise(s, 2, 52, 0, 59, seconds, c.loop, c.looping, 7);
        loadNoise(s, 1, 67, 60, 127, seconds, c.loop, c.looping, 11);
        break;
    }
    s.buildKeyMap();
    s.isFilterEnabled = c.filter != Filter::off;
    s.isJunoFilter = c.filter == Filter::smooth;
    s.isVintageFilterADSR = c.vintage;
    s.isMonophonic = c.monophonic;
    s.userCutoff = 2000u;
    s.setADSRAttackDurationSeconds(0.005f);
    s.setADSRDecayDurationSeconds(0.05f);
    s.setADSRSustainFraction(0.7f);
    s.setADSRReleaseDurationSeconds(0.03f);
    s.setFilterAttackDurationSeconds(0.02f);
    s.setFilterDecayDurationSeconds(0.1f);
    s.setFilterSustainFraction(0.3f);
    s.cutoffEnvelopeStrength = 6.0f;
    s.cutoffMultiple = 1.0f;
    s.linearResonance = 0.3f;
}

/// Some sounding voice's smooth filter has coefficients that a glide step no longer moves.
bool anyGlideAtRest(TWCoreSampler& s) {
    for (const SamplerVoice& v : s.data->voice) {
        if (v.isFree()) continue;
        SmoothPassFilter next = v.leftFilter2;
        next.process(0.0f);
        if (next.a0 == v.leftFilter2.a0 && next.a1 == v.leftFilter2.a1 && next.a2 == v.leftFilter2.a2 &&
            next.b1 == v.leftFilter2.b1 && next.b2 == v.leftFilter2.b2)
            return true;
    }
    return false;
}

/// Renders the script through `render`, in calls of uneven sizes, changing settings and notes
/// between calls; returns left then right. `restingGlide` reports whether, late in the script,
/// a smooth filter's glide had come to rest; `callFrames` receives each call's length.
std::vector<float> play(TWCoreSampler& s, const std::function<void(unsigned, float*, float*)>& render,
                        bool* restingGlide = nullptr, std::vector<unsigned>* callFrames = nullptr) {
    std::vector<float> left, right;
    int calls = 0;
    const auto run = [&](unsigned frames) {
        if (callFrames) callFrames->push_back(frames);
        // Render adds into what the outputs hold: every other call they start silent, else each
        // side with its own signal (so the right sum is never the left one's copy).
        std::vector<float> l(frames, 0.0f), r(frames, 0.0f);
        if (++calls % 2 == 0) {
            for (unsigned i = 0; i < frames; ++i) {
                l[i] = 0.01f * static_cast<float>(i % 7);
                r[i] = -0.02f * static_cast<float>(i % 5);
            }
        }
        {
            const kxtest::RenderThread rendering;
            render(frames, l.data(), r.data());
        }
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
    };
    for (unsigned note : {40u, 47u, 55u, 62u, 69u, 76u, 88u}) s.playNote(note, 30 + note);
    run(37);
    run(256);
    s.cutoffMultiple = 0.25f;
    s.linearResonance = 0.05f; // strong resonance
    run(17);
    run(255);
    s.pitchOffset = 3.5f;
    s.masterVolume = 0.6f;
    s.playNote(50, 127);
    run(1);
    run(300);
    s.playNote(64, 90); // a monophonic voice goes from a sounding stereo sample to a mono one
    run(200);
    s.voiceVibratoDepth = 0.7f;
    s.voiceVibratoFrequency = 9.0f;
    s.vibratoDepth = 0.3f;
    s.pitchADSRSemitones = 2.0f;
    s.keyTracking = 0.5f;
    s.filterEnvelopeVelocityScaling = 0.5f;
    s.playNote(62, 100); // the same note again
    run(513);
    s.stopNote(40, false);
    s.stopNote(69, false);
    s.glideRate = 0.2f;
    s.playNote(71, 80);
    run(129);
    s.cutoffMultiple = -1.0f; // filter bypassed for a while, then back
    run(64);
    s.cutoffMultiple = 3.0f;
    s.linearResonance = 2.0f;
    run(200);
    s.linearResonance = 1e30f;
    run(31);
    s.cutoffMultiple = std::numeric_limits<float>::quiet_NaN();
    run(48);
    s.cutoffMultiple = 0.5f;
    s.linearResonance = 0.1f;
    s.masterVolume = 1e5f; // loud enough to drive a resonant filter past its runaway guard
    run(300);
    s.masterVolume = 0.6f;
    s.isLegato = true;
    s.playNote(45, 110);
    s.playNote(81, 60);
    run(4000);
    // Held without vibrato long enough for the smooth filters' glide to come to rest.
    s.voiceVibratoDepth = 0.0f;
    s.vibratoDepth = 0.0f;
    run(40000);
    if (restingGlide) *restingGlide = anyGlideAtRest(s);
    // Held voices take new sustain levels (the vintage filter's cut-off follows its envelope's).
    s.setFilterSustainFraction(0.02f);
    s.setADSRSustainFraction(0.5f);
    run(300);
    // Voices that played the stereo sample, long free, start mono notes: their left and right
    // filters kept different states.
    s.playNote(64, 70);
    s.playNote(66, 70);
    s.playNote(68, 70);
    run(500);
    for (unsigned note = 0; note < 128; ++note) s.stopNote(note, false);
    run(3000);
    // The global vibrato runs on while nothing sounds.
    s.vibratoDepth = 0.5f;
    s.vibratoFrequency = 7.0f;
    run(2001);
    s.playNote(60, 100);
    run(700);
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

/// The first frame (of left then right, as play returns them) at which `got` differs from `want` by
/// more than -110 dB of the call's full scale: 1, or the call's peak where the script drives the
/// outputs louder. Empty when there is none.
std::string firstDeparture(const std::vector<float>& got, const std::vector<float>& want,
                           const std::vector<unsigned>& callFrames) {
    const double relative = std::pow(10.0, -110.0 / 20.0);
    const std::size_t half = want.size() / 2;
    std::size_t from = 0;
    for (const unsigned frames : callFrames) {
        double scale = 1.0;
        for (std::size_t i = from; i < from + frames; ++i)
            scale = std::max({scale, double(std::fabs(want[i])), double(std::fabs(want[half + i]))});
        for (const std::size_t side : {std::size_t{0}, half}) {
            for (std::size_t i = side + from; i < side + from + frames; ++i) {
                const double difference = std::fabs(double(got[i]) - double(want[i]));
                if (!(difference <= relative * scale))
                    return "frame " + std::to_string(i) + ": " + std::to_string(got[i]) + " against " +
                           std::to_string(want[i]) + " (full scale " + std::to_string(scale) + ")";
            }
        }
        from += frames;
    }
    return from == half ? "" : "the calls cover " + std::to_string(from) + " of " + std::to_string(half) + " frames";
}

class SamplerRenderPath : public testing::TestWithParam<Case> {};

/// Keeps the engine's vector paths on their baseline (SSE2) forms while it lives.
struct BaselineVectors {
    explicit BaselineVectors(bool on) { sp_simd_force_baseline(on ? 1 : 0); }
    ~BaselineVectors() { sp_simd_force_baseline(0); }
};

TEST_P(SamplerRenderPath, MatchesThePerFrameReferenceWithin110dB) {
    const Case& c = GetParam();
    referenceRunaways = 0;
    TWCoreSampler reference;
    setUp(reference, c);
    bool restingGlide = false;
    std::vector<unsigned> callFrames;
    const std::vector<float> want = play(
        reference, [&](unsigned n, float* l, float* r) { referenceRender(reference, n, l, r); }, &restingGlide,
        &callFrames);
    // The engine with its widest vector paths (AVX2 where the CPU has it) and with the baseline ones.
    for (const bool baseline : {false, true}) {
        SCOPED_TRACE(baseline ? "baseline vectors" : "widest vectors");
        const BaselineVectors vectors(baseline);
        TWCoreSampler engine;
        setUp(engine, c);
        const std::vector<float> got =
            play(engine, [&](unsigned n, float* l, float* r) { float* out[2] = {l, r}; engine.render(2, n, out); });
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(firstDeparture(got, want, callFrames), "");
    }
    // The script makes sound: an engine that renders nothing cannot pass.
    EXPECT_GT(peak(want), 0.01f);
    // ... and, filtered, drives the filters into their runaway guard.
    if (c.filter != Filter::off) {
        EXPECT_GT(referenceRunaways, 0);
    }
    if (c.filter == Filter::smooth && c.looping) {
        EXPECT_TRUE(restingGlide);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SamplerRenderPath,
    testing::Values(Case{"mono_off", Samples::mono, Filter::off}, Case{"stereo_off", Samples::stereo, Filter::off},
                    Case{"mono_low_pass", Samples::mono, Filter::lowPass},
                    Case{"stereo_low_pass", Samples::stereo, Filter::lowPass},
                    Case{"mono_smooth", Samples::mono, Filter::smooth},
                    Case{"stereo_smooth", Samples::stereo, Filter::smooth},
                    Case{"mono_low_pass_vintage", Samples::mono, Filter::lowPass, true},
                    Case{"stereo_smooth_vintage", Samples::stereo, Filter::smooth, true},
                    Case{"mono_low_pass_ending", Samples::mono, Filter::lowPass, false, false},
                    Case{"stereo_smooth_ending", Samples::stereo, Filter::smooth, false, false},
                    Case{"mixed_off", Samples::monoAndStereo, Filter::off},
                    Case{"mixed_low_pass", Samples::monoAndStereo, Filter::lowPass},
                    // One voice moving between stereo and mono samples carries its filter states.
                    Case{"mixed_low_pass_monophonic", Samples::monoAndStereo, Filter::lowPass, false, true, true},
                    Case{"mixed_smooth_monophonic", Samples::monoAndStereo, Filter::smooth, false, true, true},
                    Case{"mixed_smooth_ending", Samples::monoAndStereo, Filter::smooth, false, false},
                    Case{"mono_twelve_frame_loop_off", Samples::mono, Filter::off, false, true, false, Loop::twelveFrames},
                    Case{"stereo_twelve_frame_loop_low_pass", Samples::stereo, Filter::lowPass, false, true, false,
                         Loop::twelveFrames},
                    Case{"mono_three_frame_loop_low_pass", Samples::mono, Filter::lowPass, false, true, false,
                         Loop::threeFrames},
                    Case{"stereo_three_frame_loop_smooth", Samples::stereo, Filter::smooth, false, true, false,
                         Loop::threeFrames},
                    Case{"mixed_loop_to_last_frame_off", Samples::monoAndStereo, Filter::off, false, true, false,
                         Loop::toLastFrame}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

} // namespace renderpath

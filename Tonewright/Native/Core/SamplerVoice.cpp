#include "Tonewright/Native/Core/SamplerVoice.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Tonewright/Native/Core/SampleBuffer.hpp"
#include "Tonewright/Native/DSP/sp_simd.h"

// The functions of a chunk's render start on a cache line ([[gnu::aligned(64)]]): where their loops
// fall, and so their speed, does not depend on the code before them.

namespace TonewrightCore {

namespace {

constexpr float kMiddleC = 261.626f;
constexpr float kVintageKeyTrackBase = 130.81f;
constexpr float kNyquist44k = 22050.0f;
/// A whole chunk's frames, a power of two.
constexpr int kChunkFrames = SamplerVoice::kReadBlock;
static_assert((kChunkFrames & (kChunkFrames - 1)) == 0, "the ramp's division is a multiplication");

/// A frame of one channel block; frames outside the data read 0.
inline float frameAt(const float* channel, int index, int count) {
    return (index >= 0 && index < count) ? channel[index] : 0.0f;
}

/// The channel linearly interpolated at a frame position; frames outside the data read 0.
inline float valueAt(const float* channel, int count, double position) {
    if (!(position >= 0.0 && position < count)) return 0.0f;
    const int i = static_cast<int>(position);
    const float t = static_cast<float>(position - i);
    return t == 0.0f ? channel[i] : (1.0f - t) * channel[i] + t * frameAt(channel, i + 1, count);
}

/// Two doubles processed as one vector: the left and right filters of a voice step as the lanes
/// of one pair, each lane with the arithmetic of the filters' own per-sample step.
using Pair = double __attribute__((vector_size(16)));
using FloatPair = float __attribute__((vector_size(8)));

using Bits = long long __attribute__((vector_size(16)));

/// Both lanes within the runaway guard's range (NaN is not).
inline bool bothInRange(Pair y) {
#if defined(__SSE2__)
    const __m128d limit = _mm_set1_pd(kBiquadRunaway);
    const __m128d below = _mm_cmplt_pd(y, limit);
    const __m128d above = _mm_cmpgt_pd(y, _mm_sub_pd(_mm_setzero_pd(), limit));
    return _mm_movemask_pd(_mm_and_pd(below, above)) == 3;
#else
    const Bits inRange = (y < kBiquadRunaway) & (y > -kBiquadRunaway);
    return inRange[0] && inRange[1];
#endif
}

/// Every lane of the four pairs within the runaway guard's range (the unused ones hold 0).
inline bool allInRange(Pair a, Pair b, Pair c, Pair d) {
#if defined(__SSE2__)
    const __m128d limit = _mm_set1_pd(kBiquadRunaway);
    const __m128d negativeLimit = _mm_sub_pd(_mm_setzero_pd(), limit);
    const auto inRange = [&](Pair y) { return _mm_and_pd(_mm_cmplt_pd(y, limit), _mm_cmpgt_pd(y, negativeLimit)); };
    const __m128d all = _mm_and_pd(_mm_and_pd(inRange(a), inRange(b)), _mm_and_pd(inRange(c), inRange(d)));
    return _mm_movemask_pd(all) == 3;
#else
    return bothInRange(a) && bothInRange(b) && bothInRange(c) && bothInRange(d);
#endif
}

/// A voice's left and right biquads of one kind, coefficients and state in the lanes of pairs.
struct PairBiquad {
    Pair a0, a1, a2, b1, b2, x1, x2, y1, y2;

    PairBiquad() = default;
    template <typename F>
    PairBiquad(const F& l, const F& r)
        : a0{l.a0, r.a0}, a1{l.a1, r.a1}, a2{l.a2, r.a2}, b1{l.b1, r.b1}, b2{l.b2, r.b2}, x1{l.x1, r.x1},
          x2{l.x2, r.x2}, y1{l.y1, r.y1}, y2{l.y2, r.y2} {}

    template <typename F>
    void storeInto(F& l, F& r) const {
        storeLane(l, 0);
        storeLane(r, 1);
    }

    /// The coefficients and state of one lane into a filter.
    template <typename F>
    void storeLane(F& f, int lane) const {
        f.a0 = a0[lane], f.a1 = a1[lane], f.a2 = a2[lane], f.b1 = b1[lane], f.b2 = b2[lane];
        storeState(f, lane);
    }

    /// The state of one lane into a filter.
    template <typename F>
    void storeState(F& f, int lane) const {
        f.x1 = x1[lane], f.x2 = x2[lane], f.y1 = y1[lane], f.y2 = y2[lane];
    }

    /// A direct-form-I step on both lanes, the state kept in double precision (the output is
    /// rounded to float outside the recursion). b2 y2 is subtracted first: it does not wait for
    /// the last output, so a frame's chain of dependent steps is one product and one difference.
    FloatPair step(Pair x) {
        const Pair y = ((a0 * x + a1 * x1) + a2 * x2 - b2 * y2) - b1 * y1;
        if (__builtin_expect(!bothInRange(y), 0)) return runaway(x, y);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return __builtin_convertvector(y, FloatPair);
    }

    /// A lane that left the range clears its state and gives 0; the other steps as usual.
    __attribute__((noinline)) FloatPair runaway(Pair x, Pair y) {
        FloatPair out;
        for (int lane = 0; lane < 2; ++lane) {
            if (!(y[lane] < kBiquadRunaway && y[lane] > -kBiquadRunaway)) {
                x1[lane] = x2[lane] = y1[lane] = y2[lane] = 0;
                out[lane] = 0.0f;
            } else {
                out[lane] = static_cast<float>(y[lane]);
                x2[lane] = x1[lane];
                x1[lane] = x[lane];
                y2[lane] = y1[lane];
                y1[lane] = y[lane];
            }
        }
        return out;
    }
};

/// The smooth filters' targets and smoothing factors, lane by lane.
struct PairTargets {
    Pair targetA0, targetA1, targetA2, targetB1, targetB2, smoothingFactor;
    PairTargets() = default;
    PairTargets(const SmoothPassFilter& l, const SmoothPassFilter& r)
        : targetA0{l.targetA0, r.targetA0}, targetA1{l.targetA1, r.targetA1}, targetA2{l.targetA2, r.targetA2},
          targetB1{l.targetB1, r.targetB1}, targetB2{l.targetB2, r.targetB2},
          smoothingFactor{l.smoothingFactor, r.smoothingFactor} {}
};

void copySettings(const LowPassFilter2& from, LowPassFilter2& to) {
    to.a0 = from.a0, to.a1 = from.a1, to.a2 = from.a2, to.b1 = from.b1, to.b2 = from.b2;
    to.cutoffHz = from.cutoffHz, to.resonance = from.resonance;
    to.lastCutoffHz = from.lastCutoffHz, to.lastResonance = from.lastResonance;
}

void copySettings(const SmoothPassFilter& from, SmoothPassFilter& to) {
    to.targetA0 = from.targetA0, to.targetA1 = from.targetA1, to.targetA2 = from.targetA2;
    to.targetB1 = from.targetB1, to.targetB2 = from.targetB2;
    to.cutoffHz = from.cutoffHz, to.resonance = from.resonance;
}

inline bool sameBits(double a, double b) {
    return __builtin_bit_cast(unsigned long long, a) == __builtin_bit_cast(unsigned long long, b);
}

/// The coefficients and state of two filters are the same bit for bit (for the smooth filters, their
/// targets and smoothing too): given the same input, they give the same output.
template <typename F>
bool sameState(const F& l, const F& r) {
    bool same = sameBits(l.a0, r.a0) && sameBits(l.a1, r.a1) && sameBits(l.a2, r.a2) && sameBits(l.b1, r.b1) &&
                sameBits(l.b2, r.b2) && sameBits(l.x1, r.x1) && sameBits(l.x2, r.x2) && sameBits(l.y1, r.y1) &&
                sameBits(l.y2, r.y2);
    if constexpr (std::is_same_v<F, SmoothPassFilter>) {
        same = same && sameBits(l.targetA0, r.targetA0) && sameBits(l.targetA1, r.targetA1) &&
               sameBits(l.targetA2, r.targetA2) && sameBits(l.targetB1, r.targetB1) &&
               sameBits(l.targetB2, r.targetB2) && sameBits(l.smoothingFactor, r.smoothingFactor);
    }
    return same;
}

/// True when a glide step would leave every coefficient exactly as it is (bit for bit): then so
/// would every later step, and the coefficients stay fixed.
inline bool glideIsFixed(const PairBiquad& q, const PairTargets& t) {
    PairBiquad next = q;
    glideCoefficients(next, t);
#if defined(__SSE2__)
    const auto same = [](Pair a, Pair b) { return _mm_cmpeq_epi32(_mm_castpd_si128(a), _mm_castpd_si128(b)); };
    const __m128i all = _mm_and_si128(_mm_and_si128(_mm_and_si128(same(next.a0, q.a0), same(next.a1, q.a1)),
                                                    _mm_and_si128(same(next.a2, q.a2), same(next.b1, q.b1))),
                                      same(next.b2, q.b2));
    return _mm_movemask_epi8(all) == 0xFFFF;
#else
    const auto same = [](Pair a, Pair b) {
        const Bits equal = reinterpret_cast<Bits>(a) == reinterpret_cast<Bits>(b);
        return equal[0] && equal[1];
    };
    return same(next.a0, q.a0) && same(next.a1, q.a1) && same(next.a2, q.a2) && same(next.b1, q.b1) &&
           same(next.b2, q.b2);
#endif
}

/// One frame of a block through a voice's pair of filters, in place; the coefficients first glide
/// towards `t` when Glide.
template <bool Glide>
inline __attribute__((always_inline)) void stepFrame(PairBiquad& q, const PairTargets* t, float* left, float* right,
                                                     int f) {
    if constexpr (Glide) glideCoefficients(q, *t);
    const FloatPair out = q.step(Pair{left[f], right[f]});
    left[f] = out[0];
    right[f] = out[1];
}

/// The first `frames` frames of M voices' blocks through their filters, the voices' steps
/// interleaved frame by frame: each voice's arithmetic is its own, while their dependency chains
/// overlap.
template <int M>
void stepGlidingVoices(PairBiquad* q, const PairTargets* t, float* const* left, float* const* right, int frames) {
    for (int f = 0; f < frames; ++f) {
#pragma GCC unroll 4
        for (int v = 0; v < M; ++v) stepFrame<true>(q[v], t + v, left[v], right[v], f);
    }
}

/// stepVoices for filters with fixed coefficients. The feed-forward sum (a0 x + a1 x1) + a2 x2 of
/// every frame is formed first, as it does not depend on the outputs; the recursion then only
/// subtracts b2 y2 and b1 y1, in the step's own order, with the outputs held in registers.
template <int M>
void stepFixedVoices(PairBiquad* q, float* const* left, float* const* right, int frames) {
    static_assert(M >= 1 && M <= 4, "four voices at most");
    constexpr int kFrames = SamplerVoice::kReadBlock;
    Pair input[M][kFrames], sum[M][kFrames];
    Pair startX1[M], startX2[M];
    for (int v = 0; v < M; ++v) {
        const PairBiquad& b = q[v];
        Pair x1 = b.x1, x2 = b.x2;
        startX1[v] = x1;
        startX2[v] = x2;
        for (int f = 0; f < frames; ++f) {
            const Pair x = Pair{left[v][f], right[v][f]};
            input[v][f] = x;
            sum[v][f] = b.a0 * x + b.a1 * x1 + b.a2 * x2;
            x2 = x1;
            x1 = x;
        }
    }
    // Each voice's outputs in named locals, so that they stay in registers across the frames.
    Pair y1a = q[0].y1, y2a = q[0].y2;
    Pair y1b = M > 1 ? q[M > 1 ? 1 : 0].y1 : Pair{}, y2b = M > 1 ? q[M > 1 ? 1 : 0].y2 : Pair{};
    Pair y1c = M > 2 ? q[M > 2 ? 2 : 0].y1 : Pair{}, y2c = M > 2 ? q[M > 2 ? 2 : 0].y2 : Pair{};
    Pair y1d = M > 3 ? q[M > 3 ? 3 : 0].y1 : Pair{}, y2d = M > 3 ? q[M > 3 ? 3 : 0].y2 : Pair{};
    auto output = [&](int v, int f, Pair y, Pair& y1, Pair& y2) __attribute__((always_inline)) {
        const FloatPair out = __builtin_convertvector(y, FloatPair);
        left[v][f] = out[0];
        right[v][f] = out[1];
        y2 = y1;
        y1 = y;
    };
    for (int f = 0; f < frames; ++f) {
        const Pair ya = (sum[0][f] - q[0].b2 * y2a) - q[0].b1 * y1a;
        Pair yb{}, yc{}, yd{};
        if constexpr (M > 1) yb = (sum[1][f] - q[1].b2 * y2b) - q[1].b1 * y1b;
        if constexpr (M > 2) yc = (sum[2][f] - q[2].b2 * y2c) - q[2].b1 * y1c;
        if constexpr (M > 3) yd = (sum[3][f] - q[3].b2 * y2d) - q[3].b1 * y1d;
        // One test for the frame; when some output leaves the runaway guard's range, every voice
        // finishes its block with the whole step from the state before this frame.
        if (__builtin_expect(!allInRange(ya, yb, yc, yd), 0)) {
            const Pair y1s[4] = {y1a, y1b, y1c, y1d};
            const Pair y2s[4] = {y2a, y2b, y2c, y2d};
            for (int v = 0; v < M; ++v) {
                PairBiquad& b = q[v];
                b.x1 = f >= 1 ? input[v][f - 1] : startX1[v];
                b.x2 = f >= 2 ? input[v][f - 2] : f == 1 ? startX1[v] : startX2[v];
                b.y1 = y1s[v];
                b.y2 = y2s[v];
                for (int g = f; g < frames; ++g) {
                    const FloatPair out = b.step(input[v][g]);
                    left[v][g] = out[0];
                    right[v][g] = out[1];
                }
            }
            return;
        }
        output(0, f, ya, y1a, y2a);
        if constexpr (M > 1) output(1, f, yb, y1b, y2b);
        if constexpr (M > 2) output(2, f, yc, y1c, y2c);
        if constexpr (M > 3) output(3, f, yd, y1d, y2d);
    }
    if (frames == 0) return;
    const Pair finalY1[4] = {y1a, y1b, y1c, y1d};
    const Pair finalY2[4] = {y2a, y2b, y2c, y2d};
    for (int v = 0; v < M; ++v) {
        PairBiquad& b = q[v];
        b.x2 = frames >= 2 ? input[v][frames - 2] : startX1[v];
        b.x1 = input[v][frames - 1];
        b.y1 = finalY1[v];
        b.y2 = finalY2[v];
    }
}

void stepFixedVoicesOf(PairBiquad* q, float* const* left, float* const* right, int frames, int count) {
    switch (count) {
    case 4: stepFixedVoices<4>(q, left, right, frames); break;
    case 3: stepFixedVoices<3>(q, left, right, frames); break;
    case 2: stepFixedVoices<2>(q, left, right, frames); break;
    case 1: stepFixedVoices<1>(q, left, right, frames); break;
    default: break;
    }
}

#if defined(SP_SIMD_AVX2)
using DoubleQuad = double __attribute__((vector_size(32)));

SP_AVX2 inline DoubleQuad loadQuad(const double* p) { return (DoubleQuad)_mm256_load_pd(p); }

/// The lanes of `y` within the runaway guard's range (NaN is not).
SP_AVX2 inline __m256d quadInRange(DoubleQuad y) {
    // |y| < limit: both bounds at once (NaN is not below it).
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), (__m256d)y);
    return _mm256_cmp_pd(magnitude, _mm256_set1_pd(kBiquadRunaway), _CMP_LT_OQ);
}

/// (a0 x + a1 x1) + a2 x2 of the inputs `frame`, the inputs moved on.
SP_AVX2 inline __attribute__((always_inline)) DoubleQuad feedForward(const float* frame, const double* a0,
                                                                     const double* a1, const double* a2,
                                                                     DoubleQuad& xPrevious, DoubleQuad& xBefore) {
    const DoubleQuad x = (DoubleQuad)_mm256_cvtps_pd(_mm_load_ps(frame));
    const DoubleQuad sum = loadQuad(a0) * x + loadQuad(a1) * xPrevious + loadQuad(a2) * xBefore;
    xBefore = xPrevious;
    xPrevious = x;
    return sum;
}

/// stepFixedVoices for up to eight pairs, two pairs as the four lanes of one AVX2 vector: Q vectors
/// (the pairs in use, two to a vector) step side by side, twice the lanes of the SSE2 form in the
/// same dependency chains. The arithmetic of every lane is the same; a runaway anywhere sends every
/// pair to its own step from that frame on, as stepFixedVoices does. Blocks go in and out four
/// frames at a time, transposed.
template <int Q>
[[gnu::aligned(64)]]
SP_AVX2 void stepFixedQuads(PairBiquad* q, float* const* left, float* const* right, int frames, int count) {
    static_assert(Q >= 1 && Q <= 4, "four vectors at most");
    constexpr int kFrames = SamplerVoice::kReadBlock;
    static constexpr float kSilence[kFrames] = {};
    // Lane 2 (j % 2) + side of quad j / 2 is pair j's side; a missing pair's lanes read silence.
    alignas(32) float in[Q][kFrames][4];
    alignas(32) float out[Q][kFrames][4];
    alignas(32) double a0[Q][4], a1[Q][4], a2[Q][4], b1[Q][4], b2[Q][4];
    alignas(32) double x1[Q][4], x2[Q][4], y1[Q][4], y2[Q][4];
    const float* source[Q][4];
    for (int j = 0; j < 2 * Q; ++j) {
        const int k = j / 2, lane = 2 * (j % 2);
        const bool present = j < count;
        source[k][lane] = present ? left[j] : kSilence;
        source[k][lane + 1] = present ? right[j] : kSilence;
        for (int side = 0; side < 2; ++side) {
            const int l = lane + side;
            a0[k][l] = present ? q[j].a0[side] : 0.0;
            a1[k][l] = present ? q[j].a1[side] : 0.0;
            a2[k][l] = present ? q[j].a2[side] : 0.0;
            b1[k][l] = present ? q[j].b1[side] : 0.0;
            b2[k][l] = present ? q[j].b2[side] : 0.0;
            x1[k][l] = present ? q[j].x1[side] : 0.0;
            x2[k][l] = present ? q[j].x2[side] : 0.0;
            y1[k][l] = present ? q[j].y1[side] : 0.0;
            y2[k][l] = present ? q[j].y2[side] : 0.0;
        }
    }
    // The inputs, frame by frame in lanes.
    for (int k = 0; k < Q; ++k) {
        const float* const* src = source[k];
        int f = 0;
        for (; f + 4 <= frames; f += 4) {
            __m128 r0 = _mm_loadu_ps(src[0] + f), r1 = _mm_loadu_ps(src[1] + f);
            __m128 r2 = _mm_loadu_ps(src[2] + f), r3 = _mm_loadu_ps(src[3] + f);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_store_ps(in[k][f], r0);
            _mm_store_ps(in[k][f + 1], r1);
            _mm_store_ps(in[k][f + 2], r2);
            _mm_store_ps(in[k][f + 3], r3);
        }
        for (; f < frames; ++f)
            for (int lane = 0; lane < 4; ++lane) in[k][f][lane] = src[lane][f];
    }
    // Each frame's feed-forward sum is formed inside the recursion's loop, as stepFixedVoices forms
    // it: it does not depend on the outputs, so it fills the time the recursion waits. The state
    // stays in double precision; the outputs are rounded to float on their way out only.
    DoubleQuad xP[Q], xB[Q], c1[Q], c2[Q], p1[Q], p2[Q];
    for (int k = 0; k < Q; ++k) {
        xP[k] = loadQuad(x1[k]), xB[k] = loadQuad(x2[k]);
        c1[k] = loadQuad(b1[k]), c2[k] = loadQuad(b2[k]);
        p1[k] = loadQuad(y1[k]), p2[k] = loadQuad(y2[k]);
    }
    int done = 0;
    for (; done < frames; ++done) {
        const int f = done;
        DoubleQuad y[Q];
#pragma GCC unroll 4
        for (int k = 0; k < Q; ++k)
            y[k] = (feedForward(in[k][f], a0[k], a1[k], a2[k], xP[k], xB[k]) - c2[k] * p2[k]) - c1[k] * p1[k];
        __m256d all = quadInRange(y[0]);
#pragma GCC unroll 4
        for (int k = 1; k < Q; ++k) all = _mm256_and_pd(all, quadInRange(y[k]));
        if (__builtin_expect(_mm256_movemask_pd(all) != 0xF, 0)) break;
#pragma GCC unroll 4
        for (int k = 0; k < Q; ++k) {
            _mm_store_ps(out[k][f], _mm256_cvtpd_ps((__m256d)y[k]));
            p2[k] = p1[k];
            p1[k] = y[k];
        }
    }
    for (int k = 0; k < Q; ++k) {
        _mm256_store_pd(y1[k], (__m256d)p1[k]);
        _mm256_store_pd(y2[k], (__m256d)p2[k]);
    }
    // The SSE code below (a runaway's step) must not meet the vectors' upper halves in use.
    _mm256_zeroupper();
    // The outputs of the frames stepped, four frames at a time, transposed back into the blocks.
    for (int k = 0; k < Q; ++k) {
        float* const dst[4] = {left[2 * k], right[2 * k], 2 * k + 1 < count ? left[2 * k + 1] : nullptr,
                               2 * k + 1 < count ? right[2 * k + 1] : nullptr};
        int f = 0;
        if (dst[2]) {
            for (; f + 4 <= done; f += 4) {
                __m128 r0 = _mm_load_ps(out[k][f]), r1 = _mm_load_ps(out[k][f + 1]);
                __m128 r2 = _mm_load_ps(out[k][f + 2]), r3 = _mm_load_ps(out[k][f + 3]);
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                _mm_storeu_ps(dst[0] + f, r0);
                _mm_storeu_ps(dst[1] + f, r1);
                _mm_storeu_ps(dst[2] + f, r2);
                _mm_storeu_ps(dst[3] + f, r3);
            }
        }
        for (; f < done; ++f)
            for (int lane = 0; lane < 4; ++lane)
                if (dst[lane]) dst[lane][f] = out[k][f][lane];
    }
    // Each pair's state after those frames; after a runaway, every pair finishes its block with the
    // whole step.
    for (int j = 0; j < count; ++j) {
        const int k = j / 2, lane = 2 * (j % 2);
        const auto input = [&](int f) { return Pair{in[k][f][lane], in[k][f][lane + 1]}; };
        const Pair startX1{x1[k][lane], x1[k][lane + 1]}, startX2{x2[k][lane], x2[k][lane + 1]};
        PairBiquad& b = q[j];
        b.y1 = Pair{y1[k][lane], y1[k][lane + 1]};
        b.y2 = Pair{y2[k][lane], y2[k][lane + 1]};
        b.x1 = done >= 1 ? input(done - 1) : startX1;
        b.x2 = done >= 2 ? input(done - 2) : done == 1 ? startX1 : startX2;
        for (int g = done; g < frames; ++g) {
            const FloatPair o = b.step(input(g));
            left[j][g] = o[0];
            right[j][g] = o[1];
        }
    }
}
#endif

void stepFixedGroup(PairBiquad* q, float* const* left, float* const* right, int frames, int count) {
#if defined(SP_SIMD_AVX2)
    if (count > 2 && sp_simd_avx2()) {
        // Only the vectors that hold pairs step.
        switch ((count + 1) / 2) {
        case 2: stepFixedQuads<2>(q, left, right, frames, count); break;
        case 3: stepFixedQuads<3>(q, left, right, frames, count); break;
        default: stepFixedQuads<4>(q, left, right, frames, count); break;
        }
        return;
    }
#endif
    for (int b = 0; b < count; b += 4) stepFixedVoicesOf(q + b, left + b, right + b, frames, std::min(4, count - b));
}

void stepGlidingVoicesOf(PairBiquad* q, const PairTargets* t, float* const* left, float* const* right, int frames,
                         int count) {
    switch (count) {
    case 4: stepGlidingVoices<4>(q, t, left, right, frames); break;
    case 3: stepGlidingVoices<3>(q, t, left, right, frames); break;
    case 2: stepGlidingVoices<2>(q, t, left, right, frames); break;
    case 1: stepGlidingVoices<1>(q, t, left, right, frames); break;
    default: break;
    }
}

void stepGlidingGroup(PairBiquad* q, const PairTargets* t, float* const* left, float* const* right, int frames,
                      int count) {
    for (int b = 0; b < count; b += 4)
        stepGlidingVoicesOf(q + b, t + b, left + b, right + b, frames, std::min(4, count - b));
}

/// Pairs of filter lanes stepped together: four dependency chains keep a core busy, of two pairs
/// each where AVX2 is at hand.
constexpr int kPairsStepped = 8;

/// Filters up to SamplerVoice::kGroup pairs of blocks in place (frames[v] frames each) through their
/// own filters of kind F, the two of a pair as the lanes of one vector: a voice's left and right
/// filters, or the left filters of two mono voices. A lane's twin (when not null) is the right
/// filter of its mono voice, which takes the state its left filter ends with. kPairsStepped pairs
/// at a time step side by side.
template <typename F>
void filterPairs(F* const* leftFilters, F* const* rightFilters, float* const* left, float* const* right,
                 const int* frames, int count, F* const* leftTwins, F* const* rightTwins) {
    PairBiquad q[kPairsStepped];
    int common = count > 0 ? frames[0] : 0;
    for (int v = 0; v < count; ++v) {
        q[v] = PairBiquad(*leftFilters[v], *rightFilters[v]);
        common = std::min(common, frames[v]);
    }
    bool glided = false;
    if constexpr (std::is_same_v<F, SmoothPassFilter>) {
        // Smooth filters whose glide has come to rest step as plain biquads.
        PairTargets t[kPairsStepped];
        bool glides = false;
        for (int v = 0; v < count; ++v) {
            t[v] = PairTargets(*leftFilters[v], *rightFilters[v]);
            glides = glides || !glideIsFixed(q[v], t[v]);
        }
        if (glides) {
            stepGlidingGroup(q, t, left, right, common, count);
            for (int v = 0; v < count; ++v)
                for (int f = common; f < frames[v]; ++f) stepFrame<true>(q[v], t + v, left[v], right[v], f);
            glided = true;
        }
    }
    if (!glided) {
        stepFixedGroup(q, left, right, common, count);
        for (int v = 0; v < count; ++v)
            for (int f = common; f < frames[v]; ++f) stepFrame<false>(q[v], nullptr, left[v], right[v], f);
    }
    for (int v = 0; v < count; ++v) {
        // A twin takes its lane from the vectors, not from the filter just written (which would
        // wait for those stores). Fixed coefficients are where they were, in the twins too (they
        // were found the same as their lane's).
        if (glided) {
            q[v].storeInto(*leftFilters[v], *rightFilters[v]);
            if (leftTwins && leftTwins[v]) q[v].storeLane(*leftTwins[v], 0);
            if (rightTwins && rightTwins[v]) q[v].storeLane(*rightTwins[v], 1);
        } else {
            q[v].storeState(*leftFilters[v], 0);
            q[v].storeState(*rightFilters[v], 1);
            if (leftTwins && leftTwins[v]) q[v].storeState(*leftTwins[v], 0);
            if (rightTwins && rightTwins[v]) q[v].storeState(*rightTwins[v], 1);
        }
    }
}

template <typename F>
void filterVoices(F* const* leftFilters, F* const* rightFilters, float* const* left, float* const* right,
                  const int* frames, int count, F* const* leftTwins = nullptr, F* const* rightTwins = nullptr) {
    for (int b = 0; b < count; b += kPairsStepped)
        filterPairs(leftFilters + b, rightFilters + b, left + b, right + b, frames + b,
                    std::min(kPairsStepped, count - b), leftTwins ? leftTwins + b : nullptr,
                    rightTwins ? rightTwins + b : nullptr);
}

/// output[f] += blocks[0][f], then += blocks[1][f], … : each frame's sum in the blocks' order, four
/// frames at a time.
[[gnu::aligned(64)]]
void addInOrder(float* output, const float* const* blocks, int count, int frames) {
    using Quad = float __attribute__((vector_size(16)));
    int f = 0;
    for (; f + 4 <= frames; f += 4) {
        Quad sum, value;
        __builtin_memcpy(&sum, output + f, sizeof sum);
        for (int v = 0; v < count; ++v) {
            __builtin_memcpy(&value, blocks[v] + f, sizeof value);
            sum += value;
        }
        __builtin_memcpy(output + f, &sum, sizeof sum);
    }
    for (; f < frames; ++f) {
        float sum = output[f];
        for (int v = 0; v < count; ++v) sum += blocks[v][f];
        output[f] = sum;
    }
}

/// A loop's seam: positions past `loopEnd` (and before the frame after it) interpolate from the
/// values at the loop's end to those at its start.
struct Seam {
    double loopEnd;
    float from0, to0, from1, to1;
};

/// A frame at a position inside the data (two frames to interpolate between) or, with Seamed, in
/// the seam, gain applied.
template <bool Stereo, bool Seamed>
inline void readFrame(const float* channel0, const float* channel1, const Seam& seam, double p, float gain,
                      float* left, float* right) {
    if (Seamed && p > seam.loopEnd) {
        const float u = static_cast<float>(p - seam.loopEnd);
        *left = ((1.0f - u) * seam.from0 + u * seam.to0) * gain;
        *right = Stereo ? ((1.0f - u) * seam.from1 + u * seam.to1) * gain : *left;
        return;
    }
    const int i = static_cast<int>(p);
    const float t = static_cast<float>(p - i);
    *left = ((1.0f - t) * channel0[i] + t * channel0[i + 1]) * gain;
    *right = Stereo ? ((1.0f - t) * channel1[i] + t * channel1[i + 1]) * gain : *left;
}

#if defined(__SSE2__)
/// Two neighbouring frames of a channel, {channel[i], channel[i + 1]}, in the low half.
inline __m128 framePair(const float* channel, int i) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(channel + i)));
}

/// ((1 - t) a + t b) g lane by lane, the scalar read's arithmetic in its order.
inline __m128 interpolate4(__m128 t, __m128 a, __m128 b, __m128 g) {
    return _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), t), a), _mm_mul_ps(t, b)), g);
}

/// Four frames of one channel at indices i[0…3] interpolated by t.
inline __m128 channel4(const float* channel, const int* i, __m128 t, __m128 g) {
    const __m128 q01 = _mm_unpacklo_ps(framePair(channel, i[0]), framePair(channel, i[1]));
    const __m128 q23 = _mm_unpacklo_ps(framePair(channel, i[2]), framePair(channel, i[3]));
    return interpolate4(t, _mm_movelh_ps(q01, q23), _mm_movehl_ps(q23, q01), g);
}

/// Four frames at positions {pa, pb} inside the data, gains g, into left and right.
template <bool Stereo>
inline void readFour(const float* channel0, const float* channel1, __m128d pa, __m128d pb, __m128 g, float* left,
                     float* right) {
    const __m128i ia = _mm_cvttpd_epi32(pa);
    const __m128i ib = _mm_cvttpd_epi32(pb);
    const __m128 t = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(pa, _mm_cvtepi32_pd(ia))),
                                   _mm_cvtpd_ps(_mm_sub_pd(pb, _mm_cvtepi32_pd(ib))));
    const int i[4] = {_mm_cvtsi128_si32(ia), _mm_cvtsi128_si32(_mm_shuffle_epi32(ia, 1)), _mm_cvtsi128_si32(ib),
                      _mm_cvtsi128_si32(_mm_shuffle_epi32(ib, 1))};
    const __m128 l = channel4(channel0, i, t, g);
    _mm_storeu_ps(left, l);
    _mm_storeu_ps(right, Stereo ? channel4(channel1, i, t, g) : l);
}
#endif

/// readFrame of every position of a block.
template <bool Stereo, bool Seamed>
void readFrameBlock(const float* channel0, const float* channel1, const Seam& seam, const double* positions,
                    const float* gains, int frames, float* left, float* right) {
    int f = 0;
#if defined(__SSE2__)
    // Four frames at a time, each lane with the scalar read's arithmetic; four with a frame in the
    // seam are read one by one.
    for (; f + 4 <= frames; f += 4) {
        const __m128d pa = _mm_loadu_pd(positions + f);
        const __m128d pb = _mm_loadu_pd(positions + f + 2);
        if constexpr (Seamed) {
            const __m128d end = _mm_set1_pd(seam.loopEnd);
            if (_mm_movemask_pd(_mm_or_pd(_mm_cmpgt_pd(pa, end), _mm_cmpgt_pd(pb, end))) != 0) {
                for (int k = f; k < f + 4; ++k)
                    readFrame<Stereo, Seamed>(channel0, channel1, seam, positions[k], gains[k], left + k, right + k);
                continue;
            }
        }
        readFour<Stereo>(channel0, channel1, pa, pb, _mm_loadu_ps(gains + f), left + f, right + f);
    }
#endif
    for (; f < frames; ++f)
        readFrame<Stereo, Seamed>(channel0, channel1, seam, positions[f], gains[f], left + f, right + f);
}

/// readFrameBlock for a mono (no channel1) or stereo sample; `seam` null when no position is in it.
void readBlock(const float* channel0, const float* channel1, const Seam* seam, const double* positions,
               const float* gains, int frames, float* left, float* right) {
    static constexpr Seam none{};
    if (channel1) {
        if (seam) readFrameBlock<true, true>(channel0, channel1, *seam, positions, gains, frames, left, right);
        else readFrameBlock<true, false>(channel0, channel1, none, positions, gains, frames, left, right);
    } else {
        if (seam) readFrameBlock<false, true>(channel0, channel1, *seam, positions, gains, frames, left, right);
        else readFrameBlock<false, false>(channel0, channel1, none, positions, gains, frames, left, right);
    }
}

/// Reads `frames` frames whose positions start + f step all lie inside the data (two frames to
/// interpolate between each), gain (rampValue + (f + 1) rampIncrement) noteGain: each position and
/// gain worked out from the block's start, not from the one before, so that no frame waits for
/// another. Four frames at a time, each lane with the scalar read's interpolation.
template <bool Stereo>
[[gnu::aligned(64)]]
void readDirect(const float* channel0, const float* channel1, double start, double step, float rampValue,
                float rampIncrement, float noteGain, int frames, float* left, float* right) {
    int f = 0;
#if defined(__SSE2__)
    const __m128d origin = _mm_set1_pd(start), stride = _mm_set1_pd(step);
    const __m128 ramp = _mm_set1_ps(rampValue), rampStep = _mm_set1_ps(rampIncrement);
    const __m128 noteGains = _mm_set1_ps(noteGain);
    // The frames' numbers f … f + 3 (and f + 1 … f + 4 for the ramp), whole numbers and so exact.
    __m128d na = _mm_set_pd(1, 0), nb = _mm_set_pd(3, 2);
    __m128 m = _mm_set_ps(4, 3, 2, 1);
    for (; f + 4 <= frames; f += 4) {
        const __m128d pa = _mm_add_pd(origin, _mm_mul_pd(na, stride));
        const __m128d pb = _mm_add_pd(origin, _mm_mul_pd(nb, stride));
        const __m128 g = _mm_mul_ps(noteGains, _mm_add_ps(ramp, _mm_mul_ps(m, rampStep)));
        readFour<Stereo>(channel0, channel1, pa, pb, g, left + f, right + f);
        na = _mm_add_pd(na, _mm_set1_pd(4));
        nb = _mm_add_pd(nb, _mm_set1_pd(4));
        m = _mm_add_ps(m, _mm_set1_ps(4));
    }
#endif
    static constexpr Seam none{};
    for (; f < frames; ++f) {
        const float gain = noteGain * (rampValue + static_cast<float>(f + 1) * rampIncrement);
        readFrame<Stereo, false>(channel0, channel1, none, start + f * step, gain, left + f, right + f);
    }
}


} // namespace

void SamplerVoice::init(double newSampleRate) {
    sampleRate = static_cast<float>(newSampleRate);
    leftFilter.init(newSampleRate);
    rightFilter.init(newSampleRate);
    leftFilter2.init(newSampleRate);
    rightFilter2.init(newSampleRate);
    ampEnvelope.init(analogLike);
    filterEnvelope.init(analogLike);
    pitchEnvelope.init(analogLike);
    vibratoLFO.waveTable.init(256);
    vibratoLFO.waveTable.sinusoid(1.0f);
    vibratoLFO.init(newSampleRate / 16.0, 5.0f, 256);
    vibratoStepOf = Memo{};
    restartVoiceLFO = false;
    tempGain = 0;
    gainRampValue = gainRampTarget = gainRampIncrement = 0;
    gainRampCount = 0;
    stopFadeSteps = stopFadeLeft = 0;
    forgetPreparation();
}

void SamplerVoice::setSampleIncrement(const SampleBuffer* buffer, float frequency) {
    if (!buffer) return;
    increment = (static_cast<double>(buffer->sampleRate) / sampleRate) *
                (static_cast<double>(frequency) / buffer->noteFrequency);
}

void SamplerVoice::setFilterSampleRate(bool isJunoFilter) {
    if (isJunoFilter) {
        leftFilter2.updateSampleRate(sampleRate);
        rightFilter2.updateSampleRate(sampleRate);
    } else {
        leftFilter.sampleRateHz = sampleRate;
        rightFilter.sampleRateHz = sampleRate;
    }
}

void SamplerVoice::setUpGlide(float newFrequency) {
    glideSemitones = 0;
    if (glideSecPerOctave && glideSecPerOctave->load() != 0.0f && noteFrequency != 0.0f &&
        noteFrequency != newFrequency) {
        glideSemitones = -12.0f * std::log2(newFrequency / noteFrequency);
        if (std::fabs(glideSemitones) < 0.01f) glideSemitones = 0;
    }
}

void SamplerVoice::applyVibratoPhaseRule() {
    if (restartVoiceLFO || !hasStartedLFO) {
        vibratoLFO.phase = 0;
        hasStartedLFO = true;
    }
}

void SamplerVoice::start(unsigned note, float newSampleRate, float frequency, float volume, SampleBuffer* buffer,
                         bool isLegato, bool isGlideOn, bool isJunoFilter) {
    forgetPreparation();
    sampleBuffer = buffer;
    sampleRate = newSampleRate;
    setSampleIncrement(buffer, frequency);
    indexPoint = buffer ? buffer->startPoint : 0;
    multiplier = 1;
    isLooping = buffer && buffer->isLooping;
    noteVolume = volume;

    ampEnvelope.start();
    gainRampValue = gainRampTarget = gainRampIncrement = 0;
    gainRampCount = 0;

    setFilterSampleRate(isJunoFilter);

    filterEnvelope.start();
    pitchEnvelope.start();
    vibratoSemitones = glideSemitones = pitchEnvelopeSemitones = 0;

    if (isGlideOn && !isLegato) setUpGlide(frequency);

    noteFrequency = frequency;
    noteNumber = static_cast<int>(note);
    applyVibratoPhaseRule();
}

void SamplerVoice::restartNewNote(unsigned note, float newSampleRate, float frequency, float volume,
                                  SampleBuffer* buffer, bool /*isOSC*/, bool isLegato, bool isGlideOn,
                                  bool isJunoFilter) {
    forgetPreparation();
    sampleRate = newSampleRate;
    setFilterSampleRate(isJunoFilter);
    setSampleIncrement(sampleBuffer, frequency);
    if (!isLegato || isGlideOn) setUpGlide(frequency);
    pitchEnvelopeSemitones = vibratoSemitones = 0;
    noteFrequency = frequency;
    noteNumber = static_cast<int>(note);
    fadeToNewSample(volume, buffer);
}

void SamplerVoice::restartNewNoteLegato(unsigned note, float newSampleRate, float frequency, bool isGlideOn,
                                        bool isJunoFilter) {
    forgetPreparation();
    sampleRate = newSampleRate;
    setFilterSampleRate(isJunoFilter);
    setSampleIncrement(sampleBuffer, frequency);
    if (isGlideOn) setUpGlide(frequency);
    noteFrequency = frequency;
    noteNumber = static_cast<int>(note);
}

void SamplerVoice::restartSameNote(float volume, SampleBuffer* buffer, bool /*isOSC*/) { fadeToNewSample(volume, buffer); }

float SamplerVoice::stopFadeLevel() const {
    // An S-curve over the fade's steps: flat at both ends, so the fade adds no corner to the sound.
    const float u = static_cast<float>(stopFadeLeft) / static_cast<float>(stopFadeSteps);
    return u * u * (3.0f - 2.0f * u);
}

void SamplerVoice::fadeToNewSample(float volume, SampleBuffer* buffer) {
    forgetPreparation();
    tempNoteVolume = noteVolume;
    if (isFadingOutToStop()) {
        // The retrigger's own fade goes on from the faded gain: the stop's fade moves into the old
        // note's volume (between chunks the gain ramp stands at its target).
        const float fade = stopFadeLevel();
        tempNoteVolume *= fade;
        gainRampValue = gainRampTarget = fade > 0 ? gainRampValue / fade : 0;
        stopFadeSteps = stopFadeLeft = 0;
    }
    newSampleBuffer = buffer;
    ampEnvelope.restart();
    noteVolume = volume;
    filterEnvelope.restart();
    pitchEnvelope.restart();
    applyVibratoPhaseRule();
}

void SamplerVoice::release(bool loopThruRelease) {
    forgetPreparation();
    if (!loopThruRelease) isLooping = false;
    ampEnvelope.release();
    filterEnvelope.release();
    pitchEnvelope.release();
}

void SamplerVoice::stop() {
    forgetPreparation();
    noteNumber = -1;
    ampEnvelope.reset();
    gainRampValue = gainRampTarget = gainRampIncrement = 0;
    gainRampCount = 0;
    stopFadeSteps = stopFadeLeft = 0;
    filterEnvelope.reset();
    pitchEnvelope.reset();
}

void SamplerVoice::fadeOutToStop(int steps) {
    if (isFree() || isFadingOutToStop()) return;
    forgetPreparation();
    stopFadeSteps = stopFadeLeft = steps < 1 ? 1 : steps;
}

void SamplerVoice::setGainRamp(int sampleCount, float value) {
    gainRampCount = sampleCount;
    gainRampTarget = value;
    if (sampleCount == kChunkFrames) {
        // Dividing by a power of two and multiplying by its reciprocal round the same exact value.
        gainRampIncrement = (value - gainRampValue) * (1.0f / kChunkFrames);
    } else if (sampleCount >= 1) {
        gainRampIncrement = (value - gainRampValue) / static_cast<float>(sampleCount);
    } else {
        gainRampValue = value;
        gainRampIncrement = 0;
    }
}

namespace {

/// The generator's level stays where it is at every step from now on: getSample changes nothing.
inline bool holdsLevel(const SegmentEnvelope& envelope) {
    return envelope.generator.isHorizontal && envelope.generator.length < 0;
}

} // namespace

[[gnu::aligned(64)]]
bool SamplerVoice::prepToGetSamples(int sampleCount, float masterVolume, float pitchOffset, float cutoffMultiple,
                                    float keyTracking, float cutoffEnvelopeStrength,
                                    float cutoffEnvelopeVelocityScaling, float resLinear, float pitchADSRSemitones,
                                    float voiceLFODepth, float voiceLFOFrequency, float isVintageFilterADSR,
                                    float isJunoFilter, float isGlideOn, float userCutoff) {
    // Compared and kept value by value: an array built on the stack and read back in wider pieces
    // would wait for its stores.
    const auto bits = [](float x) { return __builtin_bit_cast(unsigned, x); };
    unsigned* const kept = preparationInputs_;
    const unsigned differ =
        (static_cast<unsigned>(sampleCount) ^ kept[0]) | (bits(masterVolume) ^ kept[1]) |
        (bits(pitchOffset) ^ kept[2]) | (bits(cutoffMultiple) ^ kept[3]) | (bits(keyTracking) ^ kept[4]) |
        (bits(cutoffEnvelopeStrength) ^ kept[5]) | (bits(cutoffEnvelopeVelocityScaling) ^ kept[6]) |
        (bits(resLinear) ^ kept[7]) | (bits(pitchADSRSemitones) ^ kept[8]) | (bits(voiceLFODepth) ^ kept[9]) |
        (bits(voiceLFOFrequency) ^ kept[10]) | (bits(isVintageFilterADSR) ^ kept[11]) |
        (bits(isJunoFilter) ^ kept[12]) | (bits(userCutoff) ^ kept[13]);
    if (holdsPreparation_ && differ == 0) {
        // What the whole work would do: the envelopes, the pitch and the filter give what they
        // gave; the gain ramp starts from where the frames left it.
        tempGain = noteVolume * masterVolume;
        setGainRamp(sampleCount, ampEnvelope.pParameters->sustainFraction);
        vibratoLFO.advance();
        return false;
    }
    setupKept_ = twinsKept_ = false;
    const bool finished = prepareFully(sampleCount, masterVolume, pitchOffset, cutoffMultiple, keyTracking,
                                       cutoffEnvelopeStrength, cutoffEnvelopeVelocityScaling, resLinear,
                                       pitchADSRSemitones, voiceLFODepth, voiceLFOFrequency, isVintageFilterADSR,
                                       isJunoFilter, isGlideOn, userCutoff);
    holdsPreparation_ = !finished && !isFadingOutToStop() && ampEnvelope.isSustaining() && holdsLevel(ampEnvelope) &&
                        holdsLevel(filterEnvelope) && holdsLevel(pitchEnvelope) && glideSemitones == 0.0f &&
                        voiceLFODepth == 0.0f;
    kept[0] = static_cast<unsigned>(sampleCount), kept[1] = bits(masterVolume), kept[2] = bits(pitchOffset);
    kept[3] = bits(cutoffMultiple), kept[4] = bits(keyTracking), kept[5] = bits(cutoffEnvelopeStrength);
    kept[6] = bits(cutoffEnvelopeVelocityScaling), kept[7] = bits(resLinear), kept[8] = bits(pitchADSRSemitones);
    kept[9] = bits(voiceLFODepth), kept[10] = bits(voiceLFOFrequency), kept[11] = bits(isVintageFilterADSR);
    kept[12] = bits(isJunoFilter), kept[13] = bits(userCutoff);
    return finished;
}

bool SamplerVoice::prepareFully(int sampleCount, float masterVolume, float pitchOffset, float cutoffMultiple,
                                float keyTracking, float cutoffEnvelopeStrength, float cutoffEnvelopeVelocityScaling,
                                float resLinear, float pitchADSRSemitones, float voiceLFODepth,
                                float voiceLFOFrequency, float isVintageFilterADSR, float isJunoFilter,
                                float /*isGlideOn*/, float userCutoff) {
    if (ampEnvelope.isIdle()) return true;
    // The stop's fade scales what the envelope gives, down to 0 at the end of its last step.
    float fade = 1;
    if (isFadingOutToStop()) {
        if (stopFadeLeft == 0) return true;
        --stopFadeLeft;
        fade = stopFadeLevel();
    }

    if (ampEnvelope.isPreStarting()) {
        tempGain = tempNoteVolume * masterVolume;
        setGainRamp(sampleCount, ampEnvelope.getSample() * fade);
        if (!ampEnvelope.isPreStarting()) {
            tempGain = noteVolume * masterVolume;
            setGainRamp(sampleCount, ampEnvelope.getSample() * fade);
            sampleBuffer = newSampleBuffer;
            if (sampleBuffer) {
                setSampleIncrement(sampleBuffer, noteFrequency);
                indexPoint = sampleBuffer->startPoint;
                isLooping = sampleBuffer->isLooping;
            }
        }
    } else {
        tempGain = noteVolume * masterVolume;
        float value = ampEnvelope.getSample();
        if (ampEnvelope.isSustaining()) value = ampEnvelope.pParameters->sustainFraction;
        setGainRamp(sampleCount, value * fade);
    }

    const float glideRate = glideSecPerOctave ? glideSecPerOctave->load() : 0.0f;
    if (glideRate != 0.0f && glideSemitones != 0.0f) {
        const float step = 12.0f * (static_cast<float>(sampleCount) / sampleRate) / glideRate;
        if (glideSemitones < 0.0f)
            glideSemitones = std::min(glideSemitones + step, 0.0f);
        else
            glideSemitones = std::max(glideSemitones - step, 0.0f);
    }

    pitchEnvelopeSemitones = pitchEnvelope.getSample() * pitchADSRSemitones;

    // The phase step's division only for a rate that changed.
    vibratoLFO.phaseDelta = vibratoStepOf(voiceLFOFrequency, [this](float hz) {
        vibratoLFO.setFrequency(hz);
        return vibratoLFO.phaseDelta;
    });
    // A depth of 0 gives a vibrato of 0 (its sign can only be that of a zero sum, which leaves the
    // pitch factor 1): the phase moves on without a table read.
    if (voiceLFODepth == 0.0f) {
        vibratoLFO.advance();
        vibratoSemitones = 0.0f;
    } else {
        vibratoSemitones = vibratoLFO.getSample() * voiceLFODepth;
    }

    const float semitones = glideSemitones + pitchOffset + pitchEnvelopeSemitones + vibratoSemitones;
    const float pitchFactor = pitchFactorOf(semitones, [](float x) { return std::pow(2.0f, x / 12.0f); });
    multiplier = pitchFactor;

    const float velocityFactor =
        (1.0f - cutoffEnvelopeVelocityScaling) + cutoffEnvelopeVelocityScaling * noteVolume;
    float cutoff;
    if (isVintageFilterADSR == 0.0f) {
        if (cutoffMultiple < 0.0f) {
            isFilterEnabled = false;
            return false;
        }
        isFilterEnabled = true;
        const float base = kMiddleC + keyTracking * (noteFrequency * pitchFactor - kMiddleC);
        const float e = filterEnvelope.getSample();
        cutoff = base * (cutoffMultiple + 1.0f + cutoffEnvelopeStrength * velocityFactor * e);
    } else {
        isFilterEnabled = cutoffMultiple >= 0.0f;
        const float pitched = pitchFactor * noteFrequency;
        float e = filterEnvelope.getSample();
        if (filterEnvelope.isSustaining()) e = filterEnvelope.pParameters->sustainFraction;
        const float range = kNyquist44k - userCutoff;
        cutoff = userCutoff + range * (velocityFactor * cutoffEnvelopeStrength * e);
        if (pitched > kVintageKeyTrackBase) {
            const float growth = keyTrackingGrowthOf(pitched, [](float hz) {
                const float ratio = hz / kVintageKeyTrackBase;
                const float x = std::max(1.0f / (12.0f - std::log2(ratio)), 0.041666668f);
                return std::pow(ratio, x) - 1.0f;
            });
            cutoff += range * growth * keyTracking / 3.33f;
        }
        cutoff = std::min(cutoff, kNyquist44k);
    }

    // Both sides take the same settings: the right filter copies what the left one computed.
    if (isJunoFilter != 0.0f) {
        leftFilter2.setParameters(cutoff, resLinear);
        copySettings(leftFilter2, rightFilter2);
    } else {
        leftFilter.setParameters(cutoff, resLinear);
        copySettings(leftFilter, rightFilter);
    }
    return false;
}

bool SamplerVoice::getSamples(int sampleCount, float* leftOutput, float* rightOutput, bool isJunoFilter) {
    // Frames are read in blocks of at most 16 (a chunk), filtered as a stereo pair and added.
    float blockLeft[kReadBlock], blockRight[kReadBlock];
    for (int done = 0; done < sampleCount;) {
        bool ended = false;
        const int produced = readFrames(std::min(kReadBlock, sampleCount - done), blockLeft, blockRight, ended);
        if (isFilterEnabled) {
            float* const l[1] = {blockLeft};
            float* const r[1] = {blockRight};
            if (isJunoFilter) {
                SmoothPassFilter* const lf[1] = {&leftFilter2};
                SmoothPassFilter* const rf[1] = {&rightFilter2};
                filterVoices(lf, rf, l, r, &produced, 1);
            } else {
                LowPassFilter2* const lf[1] = {&leftFilter};
                LowPassFilter2* const rf[1] = {&rightFilter};
                filterVoices(lf, rf, l, r, &produced, 1);
            }
        }
        for (int f = 0; f < produced; ++f) {
            leftOutput[done + f] += blockLeft[f];
            rightOutput[done + f] += blockRight[f];
        }
        done += produced;
        if (ended) return true;
    }
    return false;
}

[[gnu::aligned(64)]]
void SamplerVoice::getSamplesOfGroup(SamplerVoice* const* voices, int count, int sampleCount, float* leftOutput,
                                     float* rightOutput, bool isJunoFilter, bool* ended) {
    float blockLeft[kGroup][kReadBlock], blockRight[kGroup][kReadBlock];
    int produced[kGroup];
    readGroup(voices, count, sampleCount, blockLeft, blockRight, produced, ended);
    // The voices whose filter runs, stepped together: a stereo voice's two filters as one pair of
    // lanes, and two mono voices' left filters as one, when each mono voice's right filter is in the
    // same state as its left one (the right side then is a copy of the left).
    float* left[kGroup];
    float* right[kGroup];
    int frames[kGroup];
    LowPassFilter2* leftLowPass[kGroup];
    LowPassFilter2* rightLowPass[kGroup];
    LowPassFilter2* leftLowPassTwin[kGroup];
    LowPassFilter2* rightLowPassTwin[kGroup];
    SmoothPassFilter* leftSmooth[kGroup];
    SmoothPassFilter* rightSmooth[kGroup];
    SmoothPassFilter* leftSmoothTwin[kGroup];
    SmoothPassFilter* rightSmoothTwin[kGroup];
    bool copyLeft[kGroup] = {};
    int filtered = 0;
    int waiting = -1; // a mono voice without a partner yet
    const auto addPair = [&](int l, int r) {
        SamplerVoice& a = *voices[l];
        SamplerVoice& b = *voices[r];
        const bool mono = l != r;
        left[filtered] = blockLeft[l];
        right[filtered] = mono ? blockLeft[r] : blockRight[r];
        frames[filtered] = produced[l];
        leftLowPass[filtered] = &a.leftFilter;
        rightLowPass[filtered] = mono ? &b.leftFilter : &b.rightFilter;
        leftLowPassTwin[filtered] = mono ? &a.rightFilter : nullptr;
        rightLowPassTwin[filtered] = mono ? &b.rightFilter : nullptr;
        leftSmooth[filtered] = &a.leftFilter2;
        rightSmooth[filtered] = mono ? &b.leftFilter2 : &b.rightFilter2;
        leftSmoothTwin[filtered] = mono ? &a.rightFilter2 : nullptr;
        rightSmoothTwin[filtered] = mono ? &b.rightFilter2 : nullptr;
        copyLeft[l] = copyLeft[r] = mono;
        ++filtered;
    };
    for (int v = 0; v < count; ++v) {
        SamplerVoice& voice = *voices[v];
        if (!voice.isFilterEnabled || produced[v] == 0) continue;
        const bool mono = voice.sampleBuffer && voice.sampleBuffer->channelCount < 2 && voice.twinFilters(isJunoFilter);
        if (!mono) {
            addPair(v, v);
        } else if (waiting >= 0 && produced[waiting] == produced[v]) {
            addPair(waiting, v);
            waiting = -1;
        } else {
            if (waiting >= 0) addPair(waiting, waiting);
            waiting = v;
        }
    }
    if (waiting >= 0) addPair(waiting, waiting);
    if (isJunoFilter)
        filterVoices(leftSmooth, rightSmooth, left, right, frames, filtered, leftSmoothTwin, rightSmoothTwin);
    else
        filterVoices(leftLowPass, rightLowPass, left, right, frames, filtered, leftLowPassTwin, rightLowPassTwin);
    // Added in the voices' order, as one voice after another would add them; a paired mono voice's
    // right side is its left one.
    const float* leftBlocks[kGroup];
    const float* rightBlocks[kGroup];
    for (int v = 0; v < count; ++v) {
        leftBlocks[v] = blockLeft[v];
        rightBlocks[v] = copyLeft[v] ? blockLeft[v] : blockRight[v];
    }
    bool sameLength = true;
    for (int v = 1; v < count; ++v) sameLength = sameLength && produced[v] == produced[0];
    if (count > 0 && sameLength) {
        // Every right block the same as its left one (a mono voice's) and the outputs alike so far:
        // the right sum is the left one.
        bool rightIsLeft = leftOutput != rightOutput;
        for (int v = 0; v < count && rightIsLeft; ++v) {
            const SamplerVoice& voice = *voices[v];
            const bool monoUnfiltered = !voice.isFilterEnabled && voice.sampleBuffer &&
                                        voice.sampleBuffer->channelCount < 2;
            rightIsLeft = copyLeft[v] || monoUnfiltered;
        }
        const std::size_t bytes = static_cast<std::size_t>(produced[0]) * sizeof(float);
        rightIsLeft = rightIsLeft && std::memcmp(leftOutput, rightOutput, bytes) == 0;
        addInOrder(leftOutput, leftBlocks, count, produced[0]);
        if (rightIsLeft) std::memcpy(rightOutput, leftOutput, bytes);
        else addInOrder(rightOutput, rightBlocks, count, produced[0]);
        return;
    }
    for (int v = 0; v < count; ++v) {
        for (int f = 0; f < produced[v]; ++f) {
            leftOutput[f] += leftBlocks[v][f];
            rightOutput[f] += rightBlocks[v][f];
        }
    }
}

/// A block of positions and gains worked out before anything is read or written back.
struct SamplerVoice::BlockPlan {
    double positions[kReadBlock];
    float gains[kReadBlock];
    double next;
    float rampValue;
    int rampCount;
    /// Every position reads the data or the seam; some position is in the seam.
    bool reads, seamed;
};

bool SamplerVoice::twinFilters(bool isJunoFilter) {
    // A mono voice's filters, once alike, step the same inputs alike and take the same settings: they
    // stay alike while the preparation holds.
    if (twinsKept_) return true;
    const bool same = isJunoFilter ? sameState(leftFilter2, rightFilter2) : sameState(leftFilter, rightFilter);
    twinsKept_ = same && holdsPreparation_;
    return same;
}

const SamplerVoice::ReadSetup& SamplerVoice::readSetup() {
    // Kept while the preparation holds: sample, loop state and step stay as they were.
    if (setupKept_) return setup_;
    setupKept_ = holdsPreparation_;
    const SampleBuffer* buffer = sampleBuffer;
    ReadSetup& s = setup_;
    s.step = multiplier * increment;
    s.endPoint = buffer->endPoint;
    // The loop holds frames loopStart … loopEnd inclusive: the frame after loopEnd is loopStart, so
    // positions in (loopEnd, loopEnd + 1) interpolate from the value at loopEnd to the value at
    // loopStart, and the position wraps by the loop's length once it reaches loopEnd + 1.
    s.loopStart = buffer->loopStartPoint;
    s.loopEnd = buffer->loopEndPoint;
    s.loopLimit = s.loopEnd + 1.0;
    s.loopLength = s.loopLimit - s.loopStart;
    s.loops = buffer->isLooping && isLooping && s.loopLength > 0.0 && std::isfinite(s.loopLength);
    s.count = buffer->sampleCount;
    s.channel0 = buffer->samples;
    s.channel1 = buffer->channelCount >= 2 ? s.channel0 + s.count : nullptr;
    s.hasData = s.channel0 && s.count > 0;
    // Positions in [0, plainLimit] below the last frame read two frames of the data, are neither in
    // the seam nor past the end: the common case, read without the checks of the general one.
    s.plainLimit = !s.hasData ? -1.0 : s.loops ? std::min(s.endPoint, s.loopEnd) : s.endPoint;
    s.lastFrame = s.count - 1;
    return s;
}

bool SamplerVoice::blockReadable(const ReadSetup& s, int frames) const {
    return frames <= kReadBlock && frames > 0 && s.hasData && s.step >= 0.0 && indexPoint >= 0.0;
}

namespace {

/// The position after `p` at a step of s.step; `wrapped` is set when it wraps the loop.
template <typename Setup>
inline double steppedPosition(const Setup& s, double p, bool& wrapped) {
    p += s.step;
    if (s.loops && p >= s.loopLimit) {
        wrapped = true;
        p -= s.loopLength;
        // A step longer than the loop; an infinite position is left to end the note.
        if (p >= s.loopLimit && std::isfinite(p)) p = s.loopStart + std::fmod(p - s.loopStart, s.loopLength);
    }
    return p;
}

/// The seam's values of a looping sample with data.
template <typename Setup>
Seam seamOf(const Setup& s) {
    Seam seam{s.loopEnd, 0, 0, 0, 0};
    if (!(s.loops && s.hasData)) return seam;
    seam.from0 = valueAt(s.channel0, s.count, s.loopEnd);
    seam.to0 = valueAt(s.channel0, s.count, s.loopStart);
    if (s.channel1) {
        seam.from1 = valueAt(s.channel1, s.count, s.loopEnd);
        seam.to1 = valueAt(s.channel1, s.count, s.loopStart);
    }
    return seam;
}

/// Whether a planned block reads: without a wrap the positions only grow, so the last one decides.
/// With one, or one reaching the seam, every position of a loop that lies inside the data reads
/// when all lie in [0, loopEnd + 1) (`lowest` and `highest` bound them); else each decides.
template <typename Setup, typename Plan>
[[gnu::aligned(64)]]
void decideReads(const Setup& s, Plan& plan, bool wrapped, int frames, double lowest, double highest) {
    const double last = plan.positions[frames - 1];
    plan.reads = !wrapped && last <= s.plainLimit && last < s.lastFrame;
    plan.seamed = false;
    if (!wrapped && !(s.loops && last > s.loopEnd)) return;
    if (s.loops && s.plainLimit >= s.loopEnd && s.loopEnd < s.lastFrame && lowest >= 0.0 && highest < s.loopLimit) {
        plan.reads = true;
        plan.seamed = highest > s.loopEnd;
        return;
    }
    bool reads = true, seamed = false;
    for (int f = 0; f < frames; ++f) {
        const double p = plan.positions[f];
        const bool plain = (p >= 0.0) & (p <= s.plainLimit) & (p < s.lastFrame);
        const bool inLoopSeam = (p > s.loopEnd) & (p < s.loopLimit);
        reads &= plain | (s.loops & inLoopSeam);
        seamed |= s.loops & inLoopSeam;
    }
    plan.reads = reads;
    plan.seamed = seamed;
}

} // namespace

void SamplerVoice::planBlock(const ReadSetup& s, int frames, BlockPlan& plan) const {
    // Positions and gains side by side (two independent chains of additions): each position is the
    // previous one stepped and wrapped, as the frame-by-frame path steps it.
    double next = indexPoint;
    float rampValue = gainRampValue;
    int rampCount = gainRampCount;
    bool wrapped = false;
    double lowest = next, highest = next;
    for (int f = 0; f < frames; ++f) {
        plan.positions[f] = next;
        lowest = std::min(lowest, next);
        highest = std::max(highest, next);
        next = steppedPosition(s, next, wrapped);
        if (rampCount >= 1) {
            rampValue += gainRampIncrement;
            --rampCount;
        }
        plan.gains[f] = tempGain * rampValue;
    }
    plan.next = next;
    plan.rampValue = rampValue;
    plan.rampCount = rampCount;
    decideReads(s, plan, wrapped, frames, lowest, highest);
}

#if defined(__SSE2__)
[[gnu::aligned(64)]]
bool SamplerVoice::planPair(const ReadSetup& sa, const SamplerVoice& b, const ReadSetup& sb, int frames,
                            BlockPlan& pa, BlockPlan& pb) const {
    // The two voices' positions and gains as the lanes of vectors, each lane with planBlock's
    // arithmetic; a wrap (rare) is a branch, as in planBlock. Left to planBlock: a ramp that ends
    // inside the block and a loop wrapped by more than its length in one step (fmod).
    const SamplerVoice& a = *this;
    if (a.gainRampCount < frames || b.gainRampCount < frames) return false;
    const double inf = std::numeric_limits<double>::infinity();
    const __m128d step = _mm_set_pd(sb.step, sa.step);
    const __m128d limit = _mm_set_pd(sb.loops ? sb.loopLimit : inf, sa.loops ? sa.loopLimit : inf);
    const __m128d length = _mm_set_pd(sb.loops ? sb.loopLength : 0.0, sa.loops ? sa.loopLength : 0.0);
    const __m128 rampIncrement = _mm_set_ps(0, 0, b.gainRampIncrement, a.gainRampIncrement);
    const __m128 noteGain = _mm_set_ps(0, 0, b.tempGain, a.tempGain);
    __m128d p = _mm_set_pd(b.indexPoint, a.indexPoint);
    __m128 rampValue = _mm_set_ps(0, 0, b.gainRampValue, a.gainRampValue);
    int wrapped = 0;
    __m128d lowest = p, highest = p;
    for (int f = 0; f < frames; ++f) {
        _mm_storel_pd(pa.positions + f, p);
        _mm_storeh_pd(pb.positions + f, p);
        lowest = _mm_min_pd(lowest, p);
        highest = _mm_max_pd(highest, p);
        p = _mm_add_pd(p, step);
        const __m128d wraps = _mm_cmpge_pd(p, limit);
        if (__builtin_expect(_mm_movemask_pd(wraps) != 0, 0)) {
            wrapped |= _mm_movemask_pd(wraps);
            p = _mm_or_pd(_mm_and_pd(wraps, _mm_sub_pd(p, length)), _mm_andnot_pd(wraps, p));
            if (_mm_movemask_pd(_mm_and_pd(wraps, _mm_cmpge_pd(p, limit))) != 0) return false;
        }
        rampValue = _mm_add_ps(rampValue, rampIncrement);
        const __m128 gain = _mm_mul_ps(noteGain, rampValue);
        pa.gains[f] = _mm_cvtss_f32(gain);
        pb.gains[f] = _mm_cvtss_f32(_mm_shuffle_ps(gain, gain, 1));
    }
    pa.next = _mm_cvtsd_f64(p);
    pb.next = _mm_cvtsd_f64(_mm_unpackhi_pd(p, p));
    pa.rampValue = _mm_cvtss_f32(rampValue);
    pb.rampValue = _mm_cvtss_f32(_mm_shuffle_ps(rampValue, rampValue, 1));
    pa.rampCount = a.gainRampCount - frames;
    pb.rampCount = b.gainRampCount - frames;
    decideReads(sa, pa, (wrapped & 1) != 0, frames, _mm_cvtsd_f64(lowest), _mm_cvtsd_f64(highest));
    decideReads(sb, pb, (wrapped & 2) != 0, frames, _mm_cvtsd_f64(_mm_unpackhi_pd(lowest, lowest)),
                _mm_cvtsd_f64(_mm_unpackhi_pd(highest, highest)));
    return true;
}
#endif

[[gnu::aligned(64)]]
void SamplerVoice::readPlanned(const ReadSetup& s, const BlockPlan& plan, int frames, float* left, float* right) {
    Seam seam{s.loopEnd, 0, 0, 0, 0};
    if (plan.seamed) seam = seamOf(s);
    readBlock(s.channel0, s.channel1, plan.seamed ? &seam : nullptr, plan.positions, plan.gains, frames, left, right);
    gainRampValue = plan.rampValue;
    gainRampCount = plan.rampCount;
    indexPoint = plan.next;
}

int SamplerVoice::readFrames(int frames, float* left, float* right, bool& ended) {
    if (!sampleBuffer) {
        // The ramp still advances over the frame at which the sample is missed.
        if (frames > 0) {
            if (gainRampCount >= 1) {
                gainRampValue += gainRampIncrement;
                --gainRampCount;
            }
            ended = true;
        }
        return 0;
    }
    if (readDirectly(frames, left, right)) return frames;
    const ReadSetup& s = readSetup();
    if (blockReadable(s, frames)) {
        BlockPlan plan;
        planBlock(s, frames, plan);
        if (plan.reads) {
            readPlanned(s, plan, frames, left, right);
            return frames;
        }
    }
    return readFramesOneByOne(s, frames, left, right, ended);
}

[[gnu::aligned(64)]]
int SamplerVoice::readFramesOneByOne(const ReadSetup& s, int frames, float* left, float* right, bool& ended) {
    // The per-frame state lives in locals while the block runs and is written back on every way out.
    float rampValue = gainRampValue;
    int rampCount = gainRampCount;
    double position = indexPoint;
    const float rampIncrement = gainRampIncrement;
    const float noteGain = tempGain;
    const Seam seam = seamOf(s);
    const auto inSeam = [&] { return s.loops && position > s.loopEnd && position < s.loopLimit; };
    const float* channel0 = s.channel0;
    const float* channel1 = s.channel1;
    const int count = s.count;
    int f = 0;
    for (; f < frames; ++f) {
        if (rampCount >= 1) {
            rampValue += rampIncrement;
            --rampCount;
        }
        const float gain = noteGain * rampValue;
        if (position >= 0.0 && position <= s.plainLimit && position < s.lastFrame) {
            const int i = static_cast<int>(position);
            const float t = static_cast<float>(position - i);
            left[f] = ((1.0f - t) * channel0[i] + t * channel0[i + 1]) * gain;
            right[f] = channel1 ? ((1.0f - t) * channel1[i] + t * channel1[i + 1]) * gain : left[f];
        } else {
            // A looping voice in its seam is still inside the loop, even where the seam lies past endPoint.
            if (position > s.endPoint && !inSeam()) {
                ended = true;
                break;
            }
            float l = 0, r = 0;
            if (inSeam()) {
                if (s.hasData) {
                    const float u = static_cast<float>(position - s.loopEnd);
                    l = ((1.0f - u) * seam.from0 + u * seam.to0) * gain;
                    r = channel1 ? ((1.0f - u) * seam.from1 + u * seam.to1) * gain : l;
                }
            } else if (s.hasData && position >= 0.0 && position < count) {
                const int i = static_cast<int>(position);
                const float t = static_cast<float>(position - i);
                l = ((1.0f - t) * frameAt(channel0, i, count) + t * frameAt(channel0, i + 1, count)) * gain;
                r = channel1 ? ((1.0f - t) * frameAt(channel1, i, count) + t * frameAt(channel1, i + 1, count)) * gain
                             : l;
            }
            left[f] = l;
            right[f] = r;
        }
        bool wrapped = false;
        position = steppedPosition(s, position, wrapped);
    }
    gainRampValue = rampValue;
    gainRampCount = rampCount;
    indexPoint = position;
    return f;
}

bool SamplerVoice::readDirectly(int frames, float* left, float* right) {
    if (!sampleBuffer || gainRampCount < frames) return false;
    const ReadSetup& s = readSetup();
    if (!blockReadable(s, frames)) return false;
    // The positions only grow (the step is not negative), so the last one decides whether all read;
    // the position after the block must not wrap the loop.
    const double last = indexPoint + (frames - 1) * s.step;
    const double next = indexPoint + frames * s.step;
    if (!(last <= s.plainLimit && last < s.lastFrame) || (s.loops && !(next < s.loopLimit))) return false;
    if (s.channel1)
        readDirect<true>(s.channel0, s.channel1, indexPoint, s.step, gainRampValue, gainRampIncrement, tempGain,
                         frames, left, right);
    else
        readDirect<false>(s.channel0, nullptr, indexPoint, s.step, gainRampValue, gainRampIncrement, tempGain, frames,
                          left, right);
    indexPoint = next;
    gainRampValue += static_cast<float>(frames) * gainRampIncrement;
    gainRampCount -= frames;
    return true;
}

[[gnu::aligned(64)]]
void SamplerVoice::readGroup(SamplerVoice* const* voices, int count, int frames, float (*left)[kReadBlock],
                             float (*right)[kReadBlock], int* produced, bool* ended) {
    // A block that lies inside the data without wrapping reads each position from the block's
    // start; the others are planned step by step, two voices side by side.
    int rest[kGroup];
    int others = 0;
    for (int v = 0; v < count; ++v) {
        if (voices[v]->readDirectly(frames, left[v], right[v])) {
            produced[v] = frames;
            ended[v] = false;
        } else {
            rest[others++] = v;
        }
    }
    int r = 0;
#if defined(__SSE2__)
    for (; r + 1 < others; r += 2) {
        const int v = rest[r], w = rest[r + 1];
        SamplerVoice& a = *voices[v];
        SamplerVoice& b = *voices[w];
        if (!a.sampleBuffer || !b.sampleBuffer) break;
        const ReadSetup& sa = a.readSetup();
        const ReadSetup& sb = b.readSetup();
        if (!a.blockReadable(sa, frames) || !b.blockReadable(sb, frames)) break;
        BlockPlan pa, pb;
        if (!a.planPair(sa, b, sb, frames, pa, pb)) break;
        ended[v] = ended[w] = false;
        if (pa.reads) {
            a.readPlanned(sa, pa, frames, left[v], right[v]);
            produced[v] = frames;
        } else {
            produced[v] = a.readFramesOneByOne(sa, frames, left[v], right[v], ended[v]);
        }
        if (pb.reads) {
            b.readPlanned(sb, pb, frames, left[w], right[w]);
            produced[w] = frames;
        } else {
            produced[w] = b.readFramesOneByOne(sb, frames, left[w], right[w], ended[w]);
        }
    }
#endif
    for (; r < others; ++r) {
        const int v = rest[r];
        ended[v] = false;
        produced[v] = voices[v]->readFrames(frames, left[v], right[v], ended[v]);
    }
}

} // namespace TonewrightCore

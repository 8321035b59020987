/*
 * Pans, measures level, makes random control signals, smooths, maps ranges, crossfades and repeats
 * wave cycles. A unit is a record that init fills and compute advances by one sample; the block
 * versions cover n samples with the parameters held constant, in wide lanes first where the build
 * has them and a plain loop for the rest. The random, smoothing and mapping units save the record
 * and put it back when an output is not finite, while the panners just write 0. Random units take
 * numbers from sp, at init or as they run, so the order of calls shapes their sequences.
 */
#include "Tonewright/Native/DSP/sp_control.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Tonewright/Native/DSP/sp_lifecycle.h"
#include "Tonewright/Native/DSP/sp_simd.h"
#include "Tonewright/Native/DSP/sp_time.h"

SP_PLAIN_LIFECYCLE(panst)
SP_PLAIN_LIFECYCLE(pan2)
SP_PLAIN_LIFECYCLE(rms)
SP_PLAIN_LIFECYCLE(randh)
SP_PLAIN_LIFECYCLE(randi)
SP_PLAIN_LIFECYCLE(rspline)
SP_PLAIN_LIFECYCLE(jitter)
SP_PLAIN_LIFECYCLE(port)
SP_PLAIN_LIFECYCLE(scale)
SP_PLAIN_LIFECYCLE(biscale)
SP_PLAIN_LIFECYCLE(crossfade)

#define SP_HALF_PI 1.5707963267948966
#define SP_SQRT2 1.4142135623730951
#define SP_INV_31 4.656612875245797e-10 /* 1 / (2^31 - 1) */
#define SP_PHASE_ONE 16777216
#define SP_PHASE_SCALE 5.9604644775390625e-08f /* 2^-24 */

/* ---- panners ---- */

/* Left and right gains of a pan law at position c = (pan + 1) / 2, computed as each law asks. */
static void pan_gains(uint32_t type, float c, double* left, double* right)
{
    /* The mask maps any type to one of four laws, so 4 acts as 0. */
    switch (type & 3u) {
    case 0: {
        /* Rounded to float before cos and sin; the moving path rounds at the same point so that
           its gains agree closely. A pan of 0 gives c = 0.5, theta = pi / 4 and both gains 0.7071. */
        const float theta = (float)((double)c * SP_HALF_PI);
        *left = cos((double)theta);
        *right = sin((double)theta);
        break;
    }
    /* c = 0.25 gives 0.5 and 0.866, whose squares add up to 1. Outside 0 ... 1 one of the roots is
       NaN, and the callers write 0 for that channel. */
    case 1:
        *left = sqrt((double)c);
        *right = sqrt(1.0 - (double)c);
        break;
    case 2:
        *left = 1.0 - (double)c;
        *right = (double)c;
        break;
    /* A sum and a difference, so the right gain turns negative past c = 0.5: c = 0 gives 0.7071
       for both, c = 1 gives 0.7071 and -0.7071. */
    default: {
        const double theta = (double)c * 3.141592653589793 * 0.5;
        const float cs = (float)cos(theta);
        const float sn = (float)sin(theta);
        *left = (double)(float)(((double)cs + (double)sn) * SP_SQRT2 * 0.5);
        *right = (double)(float)(((double)cs - (double)sn) * SP_SQRT2 * 0.5);
        break;
    }
    }
}


/* The gains of law `type` AND 3 at `pan`, from the cache while pan and law are those it holds.
   c is the position as the panner computes it. */
static const sp_pan_gains* cached_gains(sp_pan_gains* g, float pan, uint32_t type, float c)
{
    const uint32_t law = type & 3u;
    if (!g->valid || g->pan != pan || g->law != law) { /* NaN never matches */
        pan_gains(law, c, &g->left, &g->right);
        g->pan = pan;
        g->law = law;
        /* Kept because law 2 in panst multiplies the right input by this float itself, not by the
           double gain. */
        g->c = c;
        g->valid = 1;
    }
    return g;
}

static float panst_position(float pan)
{
    /* The sum is done in double and rounded once, while pan2_position stays in float; the results
       can differ in the last bit, so the two are not interchangeable. */
    return (float)(((double)pan + 1.0) * 0.5);
}

static float pan2_position(float pan)
{
    return (pan + 1.0f) * 0.5f;
}

int sp_panst_init(sp_data* sp, sp_panst* p)
{
    (void)sp;
    p->pan = 0.0f;
    p->type = 0;
    p->gains.valid = 0;
    return 1;
}

int sp_panst_compute(sp_data* sp, sp_panst* p, float* inLeft, float* inRight, float* outLeft, float* outRight)
{
    /* outLeft may be inLeft but not inRight, because *outLeft is written before *inRight is read. */
    const sp_pan_gains* g = cached_gains(&p->gains, p->pan, p->type, panst_position(p->pan));
    (void)sp;
    *outLeft = (float)(g->left * (double)*inLeft);
    *outRight = g->law == 2 ? *inRight * g->c : (float)(g->right * (double)*inRight);
    sp_silence_nonfinite(outLeft);
    sp_silence_nonfinite(outRight);
    return 1;
}

#if defined(SP_SIMD_AVX2)
/* The SSE2 loops below eight lanes wide; each returns the frames it wrote. */
static SP_AVX2 int panst_avx2(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                              double left, double right, float c, int linear)
{
    const __m256d gl = _mm256_set1_pd(left);
    const __m256d gr = _mm256_set1_pd(right);
    const __m256 cr = _mm256_set1_ps(c);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 l = sp_scale8(_mm256_loadu_ps(inLeft + i), gl);
        const __m256 xr = _mm256_loadu_ps(inRight + i);
        const __m256 r = linear ? _mm256_mul_ps(xr, cr) : sp_scale8(xr, gr);
        _mm256_storeu_ps(outLeft + i, sp_keep_finite8(l));
        _mm256_storeu_ps(outRight + i, sp_keep_finite8(r));
    }
    return i;
}

static SP_AVX2 int pan2_avx2(const float* in, float* outLeft, float* outRight, int n, double left, double right)
{
    const __m256d gl = _mm256_set1_pd(left);
    const __m256d gr = _mm256_set1_pd(right);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 x = _mm256_loadu_ps(in + i);
        /* The halves widen to double, so the product is rounded to float once, as in the plain
           loop. */
        const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(x));
        const __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1));
        const __m256 l = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_mul_pd(gl, lo))),
                                              _mm256_cvtpd_ps(_mm256_mul_pd(gl, hi)), 1);
        const __m256 r = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_mul_pd(gr, lo))),
                                              _mm256_cvtpd_ps(_mm256_mul_pd(gr, hi)), 1);
        _mm256_storeu_ps(outLeft + i, sp_keep_finite8(l));
        _mm256_storeu_ps(outRight + i, sp_keep_finite8(r));
    }
    return i;
}
#endif

int sp_panst_compute_block(sp_data* sp, sp_panst* p, const float* inLeft, const float* inRight, float* outLeft,
                           float* outRight, int n)
{
    /* pan and type are read once for the block. The widths hand i down: with AVX2 and SSE2 both in
       use, n = 15 goes as 8 frames, then 4, then 3 in the plain loop. */
    const sp_pan_gains* g = cached_gains(&p->gains, p->pan, p->type, panst_position(p->pan));
    const double left = g->left;
    const double right = g->right;
    const float c = g->c;
    int i = 0;
    (void)sp;
#if defined(SP_SIMD_AVX2)
    if (sp_simd_avx2()) i = panst_avx2(inLeft, inRight, outLeft, outRight, n, left, right, c, g->law == 2);
#endif
#if defined(__SSE2__)
    {
        const __m128d gl = _mm_set1_pd(left);
        const __m128d gr = _mm_set1_pd(right);
        const __m128 cr = _mm_set1_ps(c);
        const int linear = g->law == 2;
        for (; i + 4 <= n; i += 4) {
            const __m128 l = sp_scale4(_mm_loadu_ps(inLeft + i), gl);
            const __m128 xr = _mm_loadu_ps(inRight + i);
            const __m128 r = linear ? _mm_mul_ps(xr, cr) : sp_scale4(xr, gr);
            _mm_storeu_ps(outLeft + i, sp_keep_finite4(l));
            _mm_storeu_ps(outRight + i, sp_keep_finite4(r));
        }
    }
#endif
    /* Law 2 has its own loop so that the right channel multiplies in float by c, matching the
       one-sample path. */
    if (g->law == 2) {
        for (; i < n; ++i) {
            const float l = (float)(left * (double)inLeft[i]);
            const float r = inRight[i] * c;
            outLeft[i] = isfinite(l) ? l : 0.0f;
            outRight[i] = isfinite(r) ? r : 0.0f;
        }
    } else {
        for (; i < n; ++i) {
            const float l = (float)(left * (double)inLeft[i]);
            const float r = (float)(right * (double)inRight[i]);
            outLeft[i] = isfinite(l) ? l : 0.0f;
            outRight[i] = isfinite(r) ? r : 0.0f;
        }
    }
    return 1;
}

/* The series of sin t / t and cos t in t^2, highest power first. */
static const double quarter_sin_series[7] = {1.0 / 6227020800.0, -1.0 / 39916800.0, 1.0 / 362880.0, -1.0 / 5040.0,
                                             1.0 / 120.0,        -1.0 / 6.0,         1.0};
static const double quarter_cos_series[8] = {-1.0 / 87178291200.0, 1.0 / 479001600.0, -1.0 / 3628800.0, 1.0 / 40320.0,
                                             -1.0 / 720.0,         1.0 / 24.0,        -0.5,             1.0};

static inline void quarter_sincos(double theta, double* c, double* s)
{
    /* Centring on pi / 4 keeps |t| at or below pi / 4 for theta from 0 to pi / 2, where the first
       dropped term is about 2e-14. Outside that range the error grows quickly, so callers have to
       check the pan first. */
    const double t = theta - 0.78539816339744831;
    const double t2 = t * t;
    /* Horner's scheme. The last two lines rebuild cos and sin of pi / 4 + t from the two sums:
       theta = 0 gives ct = 0.7071 and st = -0.7071, hence c = 1 and s = 0. */
    double st = quarter_sin_series[0];
    for (int j = 1; j < 7; ++j) st = quarter_sin_series[j] + t2 * st;
    st = t * st;
    double ct = quarter_cos_series[0];
    for (int j = 1; j < 8; ++j) ct = quarter_cos_series[j] + t2 * ct;
    *c = SP_SQRT2 * 0.5 * (ct - st);
    *s = SP_SQRT2 * 0.5 * (ct + st);
}

void sp_quarter_sincos(double theta, double* c, double* s)
{
    quarter_sincos(theta, c, s);
}

#if defined(SP_SIMD_AVX2)
/* Four frames at a time while their pans are within -1 ... 1, each lane as the equal-power branch
   of sp_panst_compute_moving; returns the frames written. */
static SP_AVX2 int panst_moving_avx2(const float* pans, const float* inLeft, const float* inRight, float* outLeft,
                                     float* outRight, int n)
{
    const __m128 lo = _mm_set1_ps(-1.0f), hi = _mm_set1_ps(1.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 pan = _mm_loadu_ps(pans + i);
        /* 15 means that the four lanes passed both tests. A pan out of range or NaN fails them,
           and this group and everything after it go to the caller's plain loop. */
        if (_mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(pan, lo), _mm_cmple_ps(pan, hi))) != 15) break;
        /* Position and theta are each rounded to float and widened again, at the same points as in
           panst_position and the plain loop. */
        const __m128 c = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_add_pd(_mm256_cvtps_pd(pan), _mm256_set1_pd(1.0)),
                                                       _mm256_set1_pd(0.5)));
        const __m256d theta = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(c), _mm256_set1_pd(SP_HALF_PI))));
        const __m256d t = _mm256_sub_pd(theta, _mm256_set1_pd(0.78539816339744831));
        const __m256d t2 = _mm256_mul_pd(t, t);
        __m256d st = _mm256_set1_pd(quarter_sin_series[0]);
        for (int j = 1; j < 7; ++j) st = _mm256_add_pd(_mm256_set1_pd(quarter_sin_series[j]), _mm256_mul_pd(t2, st));
        st = _mm256_mul_pd(t, st);
        __m256d ct = _mm256_set1_pd(quarter_cos_series[0]);
        for (int j = 1; j < 8; ++j) ct = _mm256_add_pd(_mm256_set1_pd(quarter_cos_series[j]), _mm256_mul_pd(t2, ct));
        const __m256d root = _mm256_set1_pd(SP_SQRT2 * 0.5);
        const __m256d left = _mm256_mul_pd(root, _mm256_sub_pd(ct, st));
        const __m256d right = _mm256_mul_pd(root, _mm256_add_pd(ct, st));
        const __m128 l = _mm256_cvtpd_ps(_mm256_mul_pd(left, _mm256_cvtps_pd(_mm_loadu_ps(inLeft + i))));
        const __m128 r = _mm256_cvtpd_ps(_mm256_mul_pd(right, _mm256_cvtps_pd(_mm_loadu_ps(inRight + i))));
        _mm_storeu_ps(outLeft + i, sp_keep_finite4(l));
        _mm_storeu_ps(outRight + i, sp_keep_finite4(r));
    }
    return i;
}
#endif

int sp_panst_compute_moving(sp_data* sp, sp_panst* p, const float* pans, const float* inLeft, const float* inRight,
                            float* outLeft, float* outRight, int n)
{
    const int equalPower = (p->type & 3u) == 0;
    int i = 0;
#if defined(SP_SIMD_AVX2)
    if (equalPower && n > 0 && sp_simd_avx2()) {
        i = panst_moving_avx2(pans, inLeft, inRight, outLeft, outRight, n);
        /* The lanes do not touch the record, so the last pan they used is stored here, as the loop
           below does frame by frame. */
        if (i > 0) p->pan = pans[i - 1];
    }
#endif
    for (; i < n; ++i) {
        const float pan = pans[i];
        p->pan = pan;
        /* This branch skips the cache. The cache remembers the pan it was made for, so a later
           sp_panst_compute can still tell whether its gains fit. */
        if (equalPower && pan >= -1.0f && pan <= 1.0f) {
            const float theta = (float)((double)panst_position(pan) * SP_HALF_PI);
            double left, right;
            quarter_sincos((double)theta, &left, &right);
            const float l = (float)(left * (double)inLeft[i]);
            const float r = (float)(right * (double)inRight[i]);
            outLeft[i] = isfinite(l) ? l : 0.0f;
            outRight[i] = isfinite(r) ? r : 0.0f;
        } else {
            /* Copies, so that both inputs of this frame are read before an output is written. */
            float l = inLeft[i], r = inRight[i];
            sp_panst_compute(sp, p, &l, &r, outLeft + i, outRight + i);
        }
    }
    return 1;
}

int sp_pan2_init(sp_data* sp, sp_pan2* p)
{
    (void)sp;
    p->pan = 0.0f;
    p->type = 0;
    p->gains.valid = 0;
    return 1;
}

int sp_pan2_compute(sp_data* sp, sp_pan2* p, float* in, float* outLeft, float* outRight)
{
    /* *in is read again after *outLeft is written, so in and outLeft must be different here; the
       block version loads the sample first and has no such rule. */
    const sp_pan_gains* g = cached_gains(&p->gains, p->pan, p->type, pan2_position(p->pan));
    (void)sp;
    *outLeft = (float)(g->left * (double)*in);
    *outRight = (float)(g->right * (double)*in);
    sp_silence_nonfinite(outLeft);
    sp_silence_nonfinite(outRight);
    return 1;
}

int sp_pan2_compute_block(sp_data* sp, sp_pan2* p, const float* in, float* outLeft, float* outRight, int n)
{
    const sp_pan_gains* g = cached_gains(&p->gains, p->pan, p->type, pan2_position(p->pan));
    const double left = g->left;
    const double right = g->right;
    int i = 0;
    (void)sp;
#if defined(SP_SIMD_AVX2)
    if (sp_simd_avx2()) i = pan2_avx2(in, outLeft, outRight, n, left, right);
#endif
#if defined(__SSE2__)
    {
        const __m128d gl = _mm_set1_pd(left);
        const __m128d gr = _mm_set1_pd(right);
        for (; i + 4 <= n; i += 4) {
            const __m128 x = _mm_loadu_ps(in + i);
            const __m128d lo = _mm_cvtps_pd(x);
            /* The conversion to double takes the two low lanes, so the upper pair is moved down
               first. */
            const __m128d hi = _mm_cvtps_pd(_mm_movehl_ps(x, x));
            const __m128 l = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(gl, lo)), _mm_cvtpd_ps(_mm_mul_pd(gl, hi)));
            const __m128 r = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(gr, lo)), _mm_cvtpd_ps(_mm_mul_pd(gr, hi)));
            _mm_storeu_ps(outLeft + i, sp_keep_finite4(l));
            _mm_storeu_ps(outRight + i, sp_keep_finite4(r));
        }
    }
#endif
    for (; i < n; ++i) {
        const double x = (double)in[i];
        const float l = (float)(left * x);
        const float r = (float)(right * x);
        outLeft[i] = isfinite(l) ? l : 0.0f;
        outRight[i] = isfinite(r) ? r : 0.0f;
    }
    return 1;
}

/* ---- level follower ---- */

int sp_rms_init(sp_data* sp, sp_rms* p)
{
    float omega;
    float b;
    /* compute reads c1 and c2 alone, so a change to this field after init has no effect. */
    p->half_power_frequency = 10.0f;
    omega = (float)((6.283185307179586 / (double)sp->sampleRate) * (double)p->half_power_frequency);
    b = (float)(2.0 - cos((double)omega));
    /* The root below 1 of x + 1 / x = 2 * b, used as the feedback of a one-pole low-pass. At 10 Hz
       and 48000 Hz, c2 is about 0.9987 and c1 about 0.0013; they add up to 1, so a steady input
       keeps its level. */
    p->c2 = (float)((double)b - sqrt((double)(b * b) - 1.0));
    p->c1 = 1.0f - p->c2;
    p->q = 0.0f;
    return 1;
}

int sp_rms_compute(sp_data* sp, sp_rms* p, float* in, float* out)
{
    (void)sp;
    /* q is the running mean of the squares, so a constant 0.5 settles at q = 0.25 and an output of
       0.5. */
    p->q = (p->c1 * *in) * *in + p->c2 * p->q;
    *out = sqrtf(p->q);
    return 1;
}

/* ---- random generators ---- */

int sp_randh_init(sp_data* sp, sp_randh* p)
{
    p->freq = 10.0f;
    p->min = 0.0f;
    p->max = 1.0f;
    p->held = 0.0f;
    p->elapsed = 0;
    /* Replaced before it is used: elapsed is 0, so the first compute draws and sets hold anew. */
    p->hold = sp_trunc_u32((double)((float)sp->sampleRate / 10.0f));
    return 1;
}

static int randh_compute_unguarded(sp_data* sp, sp_randh* p, float* in, float* out)
{
    (void)in;
    if (p->elapsed == 0) {
        p->held = p->min + (float)((double)sp_rand(sp) * (1.0 / 2147483648.0)) * (p->max - p->min);
        /* At 10 Hz and 48000 Hz a value is held for 4801 samples. A freq of 0 would divide by 0,
           so it draws afresh on each sample instead. A new freq takes effect at the next draw. */
        p->hold = p->freq == 0.0f ? 1 : sp_trunc_u32((double)((float)sp->sampleRate / p->freq + 1.0f));
        /* A sum below 1, as a negative freq can give, may truncate to 0, and the remainder below
           needs a divisor above 0. */
        if (p->hold == 0) p->hold = 1;
    }
    *out = p->held;
    p->elapsed = (p->elapsed + 1) % p->hold;
    return 1;
}

int sp_randh_compute(sp_data* sp, sp_randh* p, float* in, float* out)
{
    /* The failing sample is a draw with elapsed 0, so the put-back makes the next call draw again;
       numbers already taken from sp are not returned. */
    const sp_randh saved = *p;
    const int result = randh_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

int sp_randh_compute_block(sp_data* sp, sp_randh* p, const float* in, float* out, int n)
{
    int i = 0;
    (void)in;
    while (i < n) {
        uint32_t run;
        if (p->elapsed >= p->hold || p->elapsed == 0) {
            /* A draw (or a count past its hold): one sample as the one-sample path does it. */
            sp_randh_compute(sp, p, NULL, &out[i]);
            ++i;
            continue;
        }
        /* The held value is finite (a draw that was not put back), so the run needs no guard. */
        run = p->hold - p->elapsed;
        /* For hold 4801, elapsed 1 and n = 512 the run is 512 and elapsed becomes 513; a run that
           reaches hold resets elapsed to 0, as the remainder does in the one-sample path. */
        if (run > (uint32_t)(n - i)) run = (uint32_t)(n - i);
        for (uint32_t k = 0; k < run; ++k) out[i + (int)k] = p->held;
        i += (int)run;
        p->elapsed += run;
        if (p->elapsed == p->hold) p->elapsed = 0;
    }
    return 1;
}

static uint32_t generator_step(uint32_t seed)
{
    /* Unsigned arithmetic wraps at 2^32, which this recurrence relies on. */
    return seed * 214013u + 2531011u;
}

static float unipolar(uint32_t seed)
{
    /* The lowest bit is dropped, leaving 31 bits over 2^31 - 1, so the result runs from 0 to 1
       with both ends possible. */
    return (float)((double)(float)(seed >> 1) * SP_INV_31);
}

static int32_t phase_add(int32_t phase, int32_t step)
{
    /* Added as unsigned because signed overflow is undefined in C. */
    return (int32_t)((uint32_t)phase + (uint32_t)step);
}

int sp_randi_init(sp_data* sp, sp_randi* p)
{
    p->min = 0.0f;
    p->max = 1.0f;
    p->rate = 3.0f;
    p->phase = 0;
    /* One number from sp seeds the unit's own generator; compute then draws from that seed and not
       from sp. */
    p->seed = sp_rand(sp);
    p->seed = generator_step(p->seed);
    p->start_value = unipolar(p->seed);
    p->seed = generator_step(p->seed);
    p->end_value = unipolar(p->seed);
    /* Value change per phase unit, with 2^24 units to a segment: from 0.2 to 0.7, phase 2^23 adds
       0.25 and gives 0.45. */
    p->slope = (p->end_value - p->start_value) * SP_PHASE_SCALE;
    p->phase_factor = (float)(16777216.0 / (double)sp->sampleRate);
    return 1;
}

static int randi_compute_unguarded(sp_data* sp, sp_randi* p, float* in, float* out)
{
    /* A rate of 3 at 48000 Hz gives 3 * 349.525 = 1048.6, cut to 1048, so a segment lasts about
       16009 samples. */
    const int32_t step = sp_trunc_i32((double)(p->rate * p->phase_factor));
    (void)sp;
    (void)in;
    *out = p->min + (p->start_value + (float)p->phase * p->slope) * (p->max - p->min);
    p->phase = phase_add(p->phase, step);
    if (p->phase >= SP_PHASE_ONE) {
        /* The mask keeps the overshoot, so the segments do not drift later, and the old end
           becomes the new start, so the line has no jump. A step longer than a segment still draws
           one value. */
        p->phase &= SP_PHASE_ONE - 1;
        p->seed = generator_step(p->seed);
        p->start_value = p->end_value;
        p->end_value = unipolar(p->seed);
        p->slope = (p->end_value - p->start_value) * SP_PHASE_SCALE;
    }
    return 1;
}

int sp_randi_compute(sp_data* sp, sp_randi* p, float* in, float* out)
{
    const sp_randi saved = *p;
    const int result = randi_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

int sp_randi_compute_block(sp_data* sp, sp_randi* p, const float* in, float* out, int n)
{
    /* rate, min and max are read once. phase, start and slope live in locals until the end, but
       seed and end_value are updated in the record as segments finish. */
    const int32_t step = sp_trunc_i32((double)(p->rate * p->phase_factor));
    const float min = p->min;
    const float range = p->max - p->min;
    int32_t phase = p->phase;
    float start = p->start_value;
    float slope = p->slope;
    int i = 0;
    (void)sp;
    (void)in;
    while (i < n) {
#if defined(__SSE2__)
        /* Four samples of one segment at once: the phases are exact integer sums, and the lanes
           leave for the loop below when a phase reaches the segment's end or an output is not
           finite. */
        {
            /* Multiples are formed unsigned so that a large step wraps as repeated phase_add calls
               would. */
            const __m128i offsets = _mm_setr_epi32(0, step, (int32_t)((uint32_t)step * 2u), (int32_t)((uint32_t)step * 3u));
            const __m128i steps = _mm_set1_epi32(step);
            const __m128i one = _mm_set1_epi32(SP_PHASE_ONE);
            const __m128 mins = _mm_set1_ps(min);
            const __m128 ranges = _mm_set1_ps(range);
            const __m128 starts = _mm_set1_ps(start);
            const __m128 slopes = _mm_set1_ps(slope);
            for (; i + 4 <= n; i += 4) {
                const __m128i phases = _mm_add_epi32(_mm_set1_epi32(phase), offsets);
                const __m128i next = _mm_add_epi32(phases, steps);
                const __m128 y =
                    _mm_add_ps(mins, _mm_mul_ps(_mm_add_ps(starts, _mm_mul_ps(_mm_cvtepi32_ps(phases), slopes)), ranges));
                /* Tests the phase after each lane's step, since that is what ends a segment. One
                   bad lane gives up the whole group before the store, and the code below does a
                   single sample before the lanes are tried again. */
                const __m128 bad = _mm_or_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(next, _mm_sub_epi32(one, _mm_set1_epi32(1)))),
                                             sp_not_finite4(y));
                if (_mm_movemask_ps(bad) != 0) break;
                _mm_storeu_ps(out + i, y);
                phase = phase_add(phase, (int32_t)((uint32_t)step * 4u));
            }
        }
        if (i >= n) break;
#endif
        {
            const float y = min + (start + (float)phase * slope) * range;
            if (!isfinite(y)) { /* the state is kept, as the one-sample guard puts it back */
                out[i++] = 0.0f;
                continue;
            }
            out[i++] = y;
            phase = phase_add(phase, step);
            if (phase >= SP_PHASE_ONE) {
                phase &= SP_PHASE_ONE - 1;
                p->seed = generator_step(p->seed);
                start = p->end_value;
                p->end_value = unipolar(p->seed);
                slope = (p->end_value - start) * SP_PHASE_SCALE;
            }
        }
    }
    p->phase = phase;
    p->start_value = start;
    p->slope = slope;
    return 1;
}

int sp_rspline_init(sp_data* sp, sp_rspline* p)
{
    /* These two draws become p2 and p3; the first segment shifts the points down by one, so the
       curve starts from p2. */
    const uint32_t s1 = generator_step(sp_rand(sp));
    const uint32_t s2 = generator_step(s1);
    p->min = 0.0f;
    p->max = 1.0f;
    p->rate_min = 0.1f;
    p->rate_max = 3.0f;
    p->step = 0.0f;
    p->phase = 0.0f;
    p->p1 = 0.0f;
    p->p2 = unipolar(s1);
    p->p3 = unipolar(s2);
    p->d0 = p->d1 = 0.0f;
    p->c3 = p->c2 = 0.0f;
    p->one_over_sr = (float)(1.0 / (double)sp->sampleRate);
    p->seed = s2;
    p->first = 1;
    return 1;
}

static void rspline_segment(sp_rspline* p)
{
    const uint32_t s = generator_step(p->seed);
    double slope;
    double r0;
    double r1;
    /* The phase step of this segment, from a rate drawn between rate_min and rate_max: 3 per
       second at 48000 Hz is 0.0000625, or 16000 samples. */
    p->step = (float)(((double)(s >> 1) * SP_INV_31 * (double)(p->rate_max - p->rate_min) + (double)p->rate_min) *
                      (double)p->one_over_sr);
    /* Down to (0, 1]: whole cycles off at once, so a huge phase cannot stall the loop. */
    if (p->phase > 1.0f) {
        const float whole = floorf(p->phase);
        p->phase -= whole;
        if (p->phase == 0.0f) p->phase = 1.0f;
    }
    /* The points move down by one, and below the old end slope becomes the start slope, so value
       and slope carry across the join. */
    p->p1 = p->p2;
    p->p2 = p->p3;
    p->seed = s * (uint32_t)-214013 + 2531011u;
    p->p3 = (float)((double)(float)(int32_t)p->seed * SP_INV_31);
    p->d0 = p->d1;
    p->d1 = (p->p3 - p->p1) * 0.5f;
    slope = (double)p->p2 - (double)p->p1;
    r0 = (double)p->d0 - slope;
    r1 = (double)p->d1 - slope;
    /* c3 and c2 make the cubic reach p2 with slope d1 at phase 1. For p1 = 0.2, p2 = 0.6, p3 = 0.4
       and d0 = 0: d1 = 0.1, r0 = -0.4, r1 = -0.3, c3 = -0.7, c2 = 1.1, and -0.7 + 1.1 + 0 + 0.2 =
       0.6. */
    p->c3 = (float)(r1 + r0);
    p->c2 = (float)(-(2.0 * r0 + r1));
}

static int rspline_compute_unguarded(sp_data* sp, sp_rspline* p, float* in, float* out)
{
    float x;
    (void)sp;
    (void)in;
    if (p->first != 0) {
        /* step is still 0 on the first sample, so the phase moves by an amount drawn here, and
           then the first segment is built. */
        p->seed = generator_step(p->seed);
        p->phase = (float)((double)p->phase + ((double)unipolar(p->seed) * (double)(p->rate_max - p->rate_min) +
                                               (double)p->rate_min) * (double)p->one_over_sr);
        rspline_segment(p);
    } else {
        /* The phase moves before the output is worked out, the reverse of randi. */
        p->phase += p->step;
        if (p->phase >= 1.0f) rspline_segment(p);
    }
    x = p->phase;
    *out = p->min + (((p->c3 * x + p->c2) * x + p->d0) * x + p->p1) * (p->max - p->min);
    p->first = 0;
    return 1;
}

int sp_rspline_compute(sp_data* sp, sp_rspline* p, float* in, float* out)
{
    const sp_rspline saved = *p;
    const int result = rspline_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

int sp_rspline_compute_block(sp_data* sp, sp_rspline* p, const float* in, float* out, int n)
{
    const float min = p->min;
    const float range = p->max - p->min;
    int i = 0;
    (void)in;
    while (i < n) {
        const float step = p->step;
        const float c3 = p->c3;
        const float c2 = p->c2;
        const float d0 = p->d0;
        const float p1 = p->p1;
        float phase = p->phase;
        if (p->first != 0 || phase + step >= 1.0f) { /* a new segment: as the one-sample path */
            sp_rspline_compute(sp, p, NULL, &out[i]);
            ++i;
            continue;
        }
        /* Within the segment only the phase moves. */
#if defined(__SSE2__)
        {
            /* Four phases one after another, their cubics at once; the lanes leave for the loop
               below at the segment's end or at an output that is not finite. */
            const __m128 c3s = _mm_set1_ps(c3), c2s = _mm_set1_ps(c2), d0s = _mm_set1_ps(d0), p1s = _mm_set1_ps(p1);
            const __m128 mins = _mm_set1_ps(min), ranges = _mm_set1_ps(range), ones = _mm_set1_ps(1.0f);
            for (; i + 4 <= n; i += 4) {
                /* Added in sequence, since step times 2 or 3 could round differently from the
                   one-sample path. */
                const float x0 = phase + step;
                const float x1 = x0 + step;
                const float x2 = x1 + step;
                const float x3 = x2 + step;
                const __m128 x = _mm_setr_ps(x0, x1, x2, x3);
                const __m128 y = _mm_add_ps(
                    mins,
                    _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(c3s, x), c2s), x), d0s), x),
                                          p1s),
                               ranges));
                if (_mm_movemask_ps(_mm_or_ps(_mm_cmpge_ps(x, ones), sp_not_finite4(y))) != 0) break;
                _mm_storeu_ps(out + i, y);
                phase = x3;
            }
        }
#endif
        for (; i < n; ++i) {
            const float x = phase + step;
            float y;
            /* The phase is stored below before the outer loop passes this sample to
               sp_rspline_compute, which reads it from the record. */
            if (x >= 1.0f) break;
            y = min + (((c3 * x + c2) * x + d0) * x + p1) * range;
            if (isfinite(y)) /* else the phase is kept, as the one-sample guard puts it back */
                phase = x;
            else
                y = 0.0f;
            out[i] = y;
        }
        p->phase = phase;
    }
    return 1;
}

/* The low 31 bits of sp_rand over 2^31 - 1. */
static float jitter_draw(sp_data* sp)
{
    return (float)((double)(sp_rand(sp) & 0x7FFFFFFFu) * SP_INV_31);
}

int sp_jitter_init(sp_data* sp, sp_jitter* p)
{
    p->amp = 0.5f;
    p->rate_min = 0.5f;
    p->rate_max = 4.0f;
    p->rate = 0.0f;
    p->phase = 0;
    p->first = 1;
    p->start_value = 0.0f;
    p->end_value = jitter_draw(sp);
    p->slope = 0.0f;
    return 1;
}

static void jitter_segment(sp_data* sp, sp_jitter* p)
{
    /* The rate is drawn before the end value; swapping the two would change which number from sp
       goes to which. */
    p->rate = p->rate_min + (p->rate_max - p->rate_min) * jitter_draw(sp);
    p->phase &= SP_PHASE_ONE - 1;
    p->start_value = p->end_value;
    p->end_value = jitter_draw(sp);
    p->slope = (p->end_value - p->start_value) * SP_PHASE_SCALE;
}

static int jitter_compute_unguarded(sp_data* sp, sp_jitter* p, float* in, float* out)
{
    (void)in;
    /* The first output is end_value, which jitter_segment then makes the start, so the second
       sample, at phase 0, repeats it and the line begins without a jump. */
    if (p->first != 0) {
        p->first = 0;
        *out = p->end_value * p->amp;
        jitter_segment(sp, p);
        return 1;
    }
    *out = (p->start_value + (float)p->phase * p->slope) * p->amp;
    p->phase = phase_add(p->phase, sp_trunc_i32((double)(p->rate * (float)(SP_PHASE_ONE / sp->sampleRate))));
    if (p->phase >= SP_PHASE_ONE) jitter_segment(sp, p);
    return 1;
}

int sp_jitter_compute(sp_data* sp, sp_jitter* p, float* in, float* out)
{
    const sp_jitter saved = *p;
    const int result = jitter_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* ---- smoothing and mapping ---- */

int sp_port_init(sp_data* sp, sp_port* p, float halfTime)
{
    p->half_time = halfTime;
    p->c1 = p->c2 = 0.0f;
    p->y = 0.0f;
    /* A value that a normal half time does not equal, so the first compute works out c1 and c2. */
    p->prev_half_time = -100.0f;
    p->sr = (float)sp->sampleRate;
    p->one_over_sr = 1.0f / p->sr;
    return 1;
}

static int port_compute_unguarded(sp_data* sp, sp_port* p, float* in, float* out)
{
    (void)sp;
    if (p->half_time != p->prev_half_time) {
        /* The distance left halves every half_time seconds. With 0.01 s at 48000 Hz, c2 is 2^(-1 /
           480) = 0.99856, and 480 samples leave a half. A half_time of 0 gives c2 = 0, so the
           output follows the input at once. */
        p->c2 = (float)pow(2.0, -(double)(p->one_over_sr / p->half_time));
        p->c1 = 1.0f - p->c2;
        p->prev_half_time = p->half_time;
    }
    p->y = p->c1 * *in + p->c2 * p->y;
    *out = p->y;
    return 1;
}

int sp_port_compute(sp_data* sp, sp_port* p, float* in, float* out)
{
    /* Includes prev_half_time, so coefficients spoiled by a bad half_time are put back too and
       worked out again on the next call. */
    const sp_port saved = *p;
    const int result = port_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

int sp_port_reset(sp_data* sp, sp_port* p, float* in)
{
    (void)sp;
    /* Jumps to the input, so the next compute starts from there without a glide. */
    p->y = *in;
    return 1;
}

int sp_scale_init(sp_data* sp, sp_scale* p)
{
    (void)sp;
    p->min = -1.0f;
    p->max = 1.0f;
    return 1;
}

/* Maps 0 ... 1 to min ... max without a clamp: with -1 and 1, an input of 0.25 gives -0.5 and an
   input of 2 gives 3. */
static int scale_compute_unguarded(sp_data* sp, sp_scale* p, float* in, float* out)
{
    (void)sp;
    *out = *in * (p->max - p->min) + p->min;
    return 1;
}

int sp_scale_compute(sp_data* sp, sp_scale* p, float* in, float* out)
{
    const sp_scale saved = *p;
    const int result = scale_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

int sp_biscale_init(sp_data* sp, sp_biscale* p)
{
    (void)sp;
    p->min = 0.0f;
    p->max = 1.0f;
    return 1;
}

/* Maps -1 ... 1 to min ... max, also without a clamp: 0 lands halfway and -1 on min. */
static int biscale_compute_unguarded(sp_data* sp, sp_biscale* p, float* in, float* out)
{
    (void)sp;
    *out = (float)((double)p->min + (((double)*in + 1.0) * 0.5) * (double)(p->max - p->min));
    return 1;
}

int sp_biscale_compute(sp_data* sp, sp_biscale* p, float* in, float* out)
{
    const sp_biscale saved = *p;
    const int result = biscale_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

int sp_crossfade_init(sp_data* sp, sp_crossfade* p)
{
    (void)sp;
    p->mix = 0.5f;
    return 1;
}

/* mix 0 gives in1 and mix 1 gives in2; at 0.25 the shares are 0.75 and 0.25. */
static int crossfade_compute_unguarded(sp_data* sp, sp_crossfade* p, float* in1, float* in2, float* out)
{
    (void)sp;
    *out = *in2 * p->mix + *in1 * (1.0f - p->mix);
    return 1;
}

int sp_crossfade_compute(sp_data* sp, sp_crossfade* p, float* in1, float* in2, float* out)
{
    const sp_crossfade saved = *p;
    const int result = crossfade_compute_unguarded(sp, p, in1, in2, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* ---- waveset ---- */

int sp_waveset_create(sp_waveset** p)
{
    *p = (sp_waveset*)calloc(1, sizeof(sp_waveset));
    return 1;
}

int sp_waveset_destroy(sp_waveset** p)
{
    /* The ring is freed before the record that holds its pointer, and *p must not be NULL here. */
    if ((*p)->aux.data != NULL) sp_auxdata_free(&(*p)->aux);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_waveset_init(sp_data* sp, sp_waveset* p, float seconds)
{
    /* 0.1 s at 48000 Hz gives 4801 samples. The clamp below keeps at least one, so positions that
       start at 0 lie inside the ring. */
    const int32_t length = sp_trunc_i32((double)((float)sp->sampleRate * seconds + 1.0f));
    /* create zeroes the record, so the first init finds NULL here; a later one frees the old ring
       before the new length is set. */
    if (p->aux.data != NULL) sp_auxdata_free(&p->aux);
    p->repeats = 1.0f;
    p->length = length < 1 ? 1 : (length > (int32_t)SP_MAX_BUFFER_SAMPLES ? (int32_t)SP_MAX_BUFFER_SAMPLES : length);
    sp_auxdata_alloc(&p->aux, (uint64_t)p->length * sizeof(float));
    p->plays = 1;
    p->wave_start = 0;
    p->read_pos = 0;
    p->parity = 1;
    p->write_pos = 0;
    p->last_sample = 1.0f;
    p->ring_full = 0;
    return 1;
}

/* Records the input into a ring and reads it back cycle by cycle, going over a cycle again until
   plays exceeds repeats. With repeats 1 and cycles shorter than the ring, the input passes
   straight through. */
int sp_waveset_compute(sp_data* sp, sp_waveset* p, float* in, float* out)
{
    float* ring = (float*)p->aux.data;
    float x;
    int next;
    (void)sp;
    if (ring == NULL) {
        *out = 0.0f;
        return 1;
    }
    if (p->ring_full == 0) {
        ring[p->write_pos] = *in;
        p->write_pos += 1;
        /* Recording pauses when the advanced position equals wave_start, and resumes when playback
           moves on to a new cycle or the read position wraps. */
        if (p->write_pos == p->wave_start) p->ring_full = 1;
        if (p->write_pos == p->length) p->write_pos = 0;
    }
    x = ring[p->read_pos];
    next = p->read_pos + 1;
    if (next == p->length) {
        next = 0;
        p->ring_full = 0;
    }
    /* last_sample skips zeros, so 0.3, 0, -0.2 still counts as one crossing, found at -0.2. */
    if (x != 0.0f && x * p->last_sample < 0.0f) {
        /* Two crossings make a full cycle, so the first just flips parity and the second ends the
           cycle. */
        if (p->parity == 1) {
            p->parity = -1;
        } else {
            p->parity = 1;
            p->plays += 1;
            /* plays is now the number of the coming pass. With repeats 3 it reads 2 and then 3,
               going back to wave_start both times, and at 4 the next cycle begins, after three
               passes in all. */
            if (p->repeats < (float)p->plays) {
                p->plays = 1;
                p->wave_start = next;
                p->ring_full = 0;
            } else {
                next = p->wave_start;
            }
        }
    }
    if (x != 0.0f) p->last_sample = x;
    *out = x;
    p->read_pos = next;
    return 1;
}

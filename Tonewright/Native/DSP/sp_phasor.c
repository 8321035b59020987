/*
 * Holds two units: a ramp oscillator that runs from 0 to 1, and a shaper that bends a ramp by
 * moving the input point that maps to mid-scale. The one-sample functions call an unguarded body
 * and replace a result that is not finite with 0. The block functions give the same samples
 * faster: the ramp takes a quick path when phase and step are in a plain range, and the shaper
 * works out its slopes once and then runs vector loops with a scalar tail.
 */
#include "Tonewright/Native/DSP/sp_phasor.h"
#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_exact.h"
#include "Tonewright/Native/DSP/sp_simd.h"

#include <float.h>
#include <stdlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int sp_phasor_create(sp_phasor** p)
{
    *p = (sp_phasor*)calloc(1, sizeof(sp_phasor));
    return 1;
}

int sp_phasor_destroy(sp_phasor** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_phasor_init(sp_data* sp, sp_phasor* p, float initialPhase)
{
    p->freq = 440.0f;
    p->initial_phase = initialPhase;
    p->phase = initialPhase;
    p->one_over_sr = (float)(1.0 / (double)sp->sampleRate);
    return 1;
}

static int phasor_compute_unguarded(sp_data* sp, sp_phasor* p, float* in, float* out)
{
    float next;
    (void)sp;
    (void)in;
    *out = p->phase;
    /* The current phase has already been output, so the first sample after init is the initial
       phase. One correction by 1 is enough while the step is smaller than 1 in size. */
    next = p->phase + p->freq * p->one_over_sr;
    if (next >= 1.0f)
        next -= 1.0f;
    else if (next < 0.0f)
        next += 1.0f;
    p->phase = next;
    return 1;
}

int sp_phasor_compute(sp_data* sp, sp_phasor* p, float* in, float* out)
{
    const sp_phasor saved = *p;
    const int result = phasor_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

int sp_pdhalf_create(sp_pdhalf** p)
{
    *p = (sp_pdhalf*)calloc(1, sizeof(sp_pdhalf));
    return 1;
}

int sp_pdhalf_destroy(sp_pdhalf** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_pdhalf_init(sp_data* sp, sp_pdhalf* p)
{
    (void)sp;
    p->amount = 0.0f;
    p->bipolar = 0.0f;
    p->full_scale = 1.0f;
    return 1;
}

/* The bend point and the slopes either side of it, from the parameters. */
typedef struct pdhalf_shape {
    float mid;
    float left;
    float right;
    float h; /* half the full scale; unipolar only */
} pdhalf_shape;

/* Finds two straight lines that meet at mid and still reach the ends of the scale. Unipolar with
   full scale 1 and amount 0.5 gives mid 0.75, left slope 0.667 and right slope 2: input 0.75 maps
   to 0.5 and input 1 to 1. Amount 0 gives slopes of 1 and leaves the input unchanged. */
static void pdhalf_shape_of(const sp_pdhalf* p, pdhalf_shape* s)
{
    /* A full scale of 0 acts as 1, so the scale has a width to divide by. */
    const float fs = p->full_scale == 0.0f ? 1.0f : p->full_scale;
    if (p->bipolar == 0.0f) {
        const float h = fs / 2.0f;
        if (p->amount >= 1.0f)
            s->mid = fs;
        else if (p->amount <= -1.0f)
            s->mid = 0.0f;
        else
            s->mid = (float)(((double)p->amount + 1.0) * (double)h);
        /* When mid sits on an end of the scale, that side has no width; its slope is set to 0
           instead of dividing by zero. */
        s->left = s->mid == 0.0f ? 0.0f : h / s->mid;
        s->right = s->mid == fs ? 0.0f : h / (fs - s->mid);
        s->h = h;
    } else {
        if (p->amount >= 1.0f)
            s->mid = fs;
        else if (p->amount > -1.0f)
            s->mid = fs * p->amount;
        else
            s->mid = -fs;
        /* In bipolar form the bend maps to 0. With full scale 1 and amount 0.5 the slopes are
           0.667 and 2, so -1 maps to -1 and 1 to 1. */
        s->left = s->mid == -fs ? 0.0f : fs / (fs + s->mid);
        s->right = s->mid == fs ? 0.0f : fs / (fs - s->mid);
        s->h = 0.0f;
    }
}

static int pdhalf_compute_unguarded(sp_data* sp, sp_pdhalf* p, float* in, float* out)
{
    const float x = *in;
    pdhalf_shape s;
    (void)sp;
    pdhalf_shape_of(p, &s);
    if (p->bipolar == 0.0f)
        *out = x < s.mid ? s.left * x : s.right * (x - s.mid) + s.h;
    else
        *out = x >= s.mid ? s.right * (x - s.mid) : s.left * (x - s.mid);
    return 1;
}

int sp_pdhalf_compute(sp_data* sp, sp_pdhalf* p, float* in, float* out)
{
    const sp_pdhalf saved = *p;
    const int result = pdhalf_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* ---- block paths: the state in locals, the one-sample path's arithmetic and guard ---- */

/* A rising ramp from a phase in 0 ... 2 by a step in 0 ... 1: every phase stays finite and at
   least 0, so neither the guard nor the wrap below 0 can act. Four steps per pass, the rare wrap
   out of line, leave the float addition the only serial work. */
static inline float phasor_rise_step(float phase, float step)
{
    const float next = phase + step;
    /* A phase of at most 2 plus a step below 1 is at most 3 before the subtraction, so the result
       stays within 0 ... 2 and the next step may rely on the same range. */
    return __builtin_expect(next >= 1.0f, 0) ? next - 1.0f : next;
}

static float phasor_rise(float* out, float phase, float step, int n)
{
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        float next;
        out[i] = phase;
        out[i + 1] = next = phasor_rise_step(phase, step);
        out[i + 2] = next = phasor_rise_step(next, step);
        out[i + 3] = next = phasor_rise_step(next, step);
        phase = phasor_rise_step(next, step);
    }
    for (; i < n; ++i) {
        out[i] = phase;
        phase = phasor_rise_step(phase, step);
    }
    /* The phase of the sample after the last one written, ready to be stored or passed to the next
       stretch. */
    return phase;
}

int sp_phasor_compute_block(sp_data* sp, sp_phasor* p, const float* in, float* out, int n)
{
    const float step = p->freq * p->one_over_sr;
    float phase = p->phase;
    (void)sp;
    (void)in;
    /* Comparisons with NaN are false, so a phase or step that is NaN goes to the general loop at
       the end, as do negative steps and steps of 1 or more. */
    if (phase >= 0.0f && phase <= 2.0f && step >= 0.0f && step < 1.0f) {
        if (step <= 1.0f / 256.0f) {
            /* Slow ramps: long stretches inside one binade are written without the running sum,
               the steps between them (and short stretches) summed one by one. */
            int i = 0;
            while (i < n) {
                float d;
                /* At a step of 1/256 the binade from 0.5 to 1 holds 128 samples and the one from
                   0.125 to 0.25 only 32. Stretches shorter than 32 are summed directly, up to
                   eight samples at a time, before asking again. */
                int count = n - i >= 32 ? sp_ramp_run(phase, step, 1.0f, n - i, &d) : 0;
                if (count >= 32) {
                    sp_ramp_fill(out + i, phase, d, count);
                    /* Moves the phase past the whole stretch with d, the increment the fill used,
                       rather than with step. */
                    phase = phase + (float)count * d;
                    i += count;
                    if (i == n) break;
                    count = 1; /* this step leaves the binade */
                } else {
                    count = n - i < 8 ? n - i : 8;
                }
                phase = phasor_rise(out + i, phase, step, count);
                i += count;
            }
        } else {
            phase = phasor_rise(out, phase, step, n);
        }
        p->phase = phase;
        return 1;
    }
    for (int i = 0; i < n; ++i) {
        float next;
        if (!isfinite(phase)) { /* the phase stays as it is and the sample is silent */
            out[i] = 0.0f;
            continue;
        }
        out[i] = phase;
        next = phase + step;
        if (next >= 1.0f)
            next -= 1.0f;
        else if (next < 0.0f)
            next += 1.0f;
        phase = next;
    }
    p->phase = phase;
    return 1;
}


#if defined(SP_SIMD_AVX2)
/* The SSE2 loops below eight lanes wide; each returns the samples it wrote. */
static SP_AVX2 int pdhalf_unipolar_avx2(const float* in, float* out, int n, float mid, float left, float right, float h)
{
    const __m256 vm = _mm256_set1_ps(mid), vl = _mm256_set1_ps(left), vr = _mm256_set1_ps(right), vh = _mm256_set1_ps(h);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 x = _mm256_loadu_ps(in + i);
        const __m256 below = _mm256_mul_ps(vl, x);
        const __m256 above = _mm256_add_ps(_mm256_mul_ps(vr, _mm256_sub_ps(x, vm)), vh);
        _mm256_storeu_ps(out + i, sp_keep_finite8(_mm256_blendv_ps(above, below, _mm256_cmp_ps(x, vm, _CMP_LT_OQ))));
    }
    return i;
}

static SP_AVX2 int pdhalf_bipolar_avx2(const float* in, float* out, int n, float mid, float left, float right)
{
    const __m256 vm = _mm256_set1_ps(mid), vl = _mm256_set1_ps(left), vr = _mm256_set1_ps(right);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 x = _mm256_loadu_ps(in + i);
        const __m256 d = _mm256_sub_ps(x, vm);
        /* The blend takes its second operand where the mask is set, so lanes at or above mid get
           the right slope. The point x = mid gives 0 with either slope. */
        const __m256 y = _mm256_blendv_ps(_mm256_mul_ps(vl, d), _mm256_mul_ps(vr, d), _mm256_cmp_ps(x, vm, _CMP_GE_OQ));
        _mm256_storeu_ps(out + i, sp_keep_finite8(y));
    }
    return i;
}
#endif

int sp_pdhalf_compute_block(sp_data* sp, sp_pdhalf* p, const float* in, float* out, int n)
{
    pdhalf_shape s;
    int i = 0;
    (void)sp;
    /* The parameters are read once, so one shape holds for the whole block. */
    pdhalf_shape_of(p, &s);
    const float mid = s.mid, left = s.left, right = s.right;
    if (p->bipolar == 0.0f) {
        const float h = s.h;
#if defined(SP_SIMD_AVX2)
        /* Each loop continues at the i left by the one before: 15 samples split into 8 here, 4 in
           the SSE2 loop and 3 in the scalar loop. Without AVX2 support i stays 0 and the next loop
           starts from the beginning. */
        if (sp_simd_avx2()) i = pdhalf_unipolar_avx2(in, out, n, mid, left, right, h);
#endif
#if defined(__SSE2__)
        {
            const __m128 vm = _mm_set1_ps(mid), vl = _mm_set1_ps(left), vr = _mm_set1_ps(right), vh = _mm_set1_ps(h);
            for (; i + 4 <= n; i += 4) {
                const __m128 x = _mm_loadu_ps(in + i);
                const __m128 below = _mm_mul_ps(vl, x);
                const __m128 above = _mm_add_ps(_mm_mul_ps(vr, _mm_sub_ps(x, vm)), vh);
                _mm_storeu_ps(out + i, sp_keep_finite4(sp_select4(_mm_cmplt_ps(x, vm), below, above)));
            }
        }
#endif
        for (; i < n; ++i) {
            const float x = in[i];
            /* The same choice of side as in the one-sample path; a NaN input fails the comparison,
               gives NaN from the right line and is written as 0. */
            const float y = x < mid ? left * x : right * (x - mid) + h;
            out[i] = isfinite(y) ? y : 0.0f;
        }
    } else {
#if defined(SP_SIMD_AVX2)
        if (sp_simd_avx2()) i = pdhalf_bipolar_avx2(in, out, n, mid, left, right);
#endif
#if defined(__SSE2__)
        {
            const __m128 vm = _mm_set1_ps(mid), vl = _mm_set1_ps(left), vr = _mm_set1_ps(right);
            for (; i + 4 <= n; i += 4) {
                /* Both loads come before the store, so the input may be overwritten in place. */
                const __m128 d = _mm_sub_ps(_mm_loadu_ps(in + i), vm);
                const __m128 x = _mm_loadu_ps(in + i);
                _mm_storeu_ps(out + i, sp_keep_finite4(sp_select4(_mm_cmpge_ps(x, vm), _mm_mul_ps(vr, d), _mm_mul_ps(vl, d))));
            }
        }
#endif
        for (; i < n; ++i) {
            const float x = in[i];
            const float y = x >= mid ? right * (x - mid) : left * (x - mid);
            out[i] = isfinite(y) ? y : 0.0f;
        }
    }
    return 1;
}

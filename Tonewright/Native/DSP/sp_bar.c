/*
 * Simulates a struck stiff bar by stepping a finite-difference grid once per sample and reading it
 * at a point that sweeps along its length. Init derives the grid size from stiffness, loss and
 * sample rate and carves three time levels out of one allocation. Each compute call fixes the end
 * points of the current level, steps to a new one, adds a pending strike, reads the output and
 * rotates the three pointers. A failed init leaves the grid count at 0, which makes compute return
 * silence.
 */
#include "Tonewright/Native/DSP/sp_bar.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_math.h"
#include "Tonewright/Native/DSP/sp_simd.h"

int sp_bar_create(sp_bar** p)
{
    *p = (sp_bar*)calloc(1, sizeof(sp_bar));
    return 1;
}

int sp_bar_destroy(sp_bar** p)
{
    sp_auxdata_free(&(*p)->w_aux);
    free(*p);
    *p = NULL;
    return 1;
}

/* The grid count the stiffness and loss imply, before any cap; 0 when they imply none. */
static double bar_grid_count(float dt, float K, float b)
{
    if (!isfinite(K) || !isfinite(b) || b < 0.0f) return 0.0;
    /* The smallest grid spacing at which the scheme is stable. Truncating 1 / root keeps the real
       spacing at or above it: at 48000 Hz, K = 3 and b = 0.001 give a root of about 0.01118 and 89
       intervals. */
    const float root = sqrtf(dt * (b + hypotf(b, 2.0f * K)));
    if (!(root > 0.0f) || !isfinite(root)) return 0.0;
    return trunc(1.0 / (double)root);
}

/* The scheme's coefficients for the current stiffness, loss and decay time; false (nothing
   changed) when these give no stable scheme. */
static int bar_coefficients(sp_data* sp, sp_bar* p)
{
    const float dt = 1.0f / (float)sp->sampleRate;
    const float K = p->stiffness;
    const float b = p->hf_loss;
    double n = bar_grid_count(dt, K, b);
    if (n < 1.0 || !(p->decay_time > 0.0f) || !isfinite(p->decay_time)) return 0;
    /* The cap only widens the spacing, which stays on the stable side. The spacing follows the
       current stiffness and loss, while p->N keeps the size set by init. */
    if (n > SP_BAR_MAX_GRID) n = SP_BAR_MAX_GRID;
    const float dx = 1.0f / (float)n;
    const float dxx = dx * dx;
    const float dx4 = dxx * dxx;
    const float dtsig = (float)(dt * 2.0 * sp->sampleRate * (pow(10.0, 3.0 * dt / p->decay_time) - 1.0));
    /* Works out as 10^(3 * dt / decay_time), the loss per step that adds up to a factor of 1000,
       or 60 dB, over decay_time. */
    const float u = 1.0f + dtsig / 2.0f;
    const float zeta = 2.0f * b * dt / dxx;
    const float kk = K * K * dt * dt / dx4;
    const float s0 = (2.0f - 6.0f * kk - zeta) / u;
    const float s1 = (4.0f * kk + b * dt / dxx) / u;
    const float s2 = -K * K * dt * dt / (u * dx4);
    const float t0 = (dtsig / 2.0f + zeta - 1.0f) / u;
    const float t1 = -b * dt / (u * dxx);
    /* Checked before the first store, so the five coefficients change together or not at all. */
    if (!isfinite(s0) || !isfinite(s1) || !isfinite(s2) || !isfinite(t0) || !isfinite(t1)) return 0;
    p->s0 = s0;
    p->s1 = s1;
    p->s2 = s2;
    p->t0 = t0;
    p->t1 = t1;
    return 1;
}

int sp_bar_init(sp_data* sp, sp_bar* p, float stiffness, float hf_loss)
{
    p->left_end = 1.0f;
    p->right_end = 1.0f;
    p->stiffness = stiffness;
    p->hf_loss = hf_loss;
    p->scan_freq = 0.23f;
    p->decay_time = 3.0f;
    p->strike_pos = 0.2f;
    p->strike_vel = 500.0f;
    p->strike_width = 0.05f;
    p->step = 0;
    p->struck = 0;
    p->ends_reported = 0;
    const double n = bar_grid_count(1.0f / (float)sp->sampleRate, stiffness, hf_loss);
    if (n < 1.0 || !bar_coefficients(sp, p)) {
        fprintf(stderr, "sp_bar: stiffness %g and loss %g give no grid\n", (double)stiffness, (double)hf_loss);
        p->N = 0;
        return 0;
    }
    p->N = n > SP_BAR_MAX_GRID ? SP_BAR_MAX_GRID : (int)n;
    /* The bar occupies points 2 to N + 2; two spare points beyond each end serve the five-point
       stencil. N = 89 gives 94 floats per level. */
    const int len = p->N + 5;
    sp_auxdata_free(&p->w_aux);
    sp_auxdata_alloc(&p->w_aux, (uint64_t)3 * (uint64_t)len * sizeof(float));
    float* grids = (float*)p->w_aux.data;
    if (grids == NULL) {
        p->N = 0;
        return 0;
    }
    p->w = grids;
    p->w1 = grids + len;
    p->w2 = grids + 2 * len;
    return 1;
}

/* A boundary code: 0 ... 3, or -1 when the field is outside them. */
static int bar_end_code(float v)
{
    const float r = rintf(v);
    /* NaN fails both comparisons and gives -1. Code 0 is accepted and leaves the end points as the
       step computed them. */
    return r >= 0.0f && r <= 3.0f ? (int)r : -1;
}

#if defined(SP_SIMD_AVX2)
/* Eight grid points per pass; returns the first point left. */
static SP_AVX2 int bar_step_avx2(const sp_bar* p, float* restrict w, const float* restrict w1,
                                 const float* restrict w2, int last)
{
    const __m256 s0 = _mm256_set1_ps(p->s0), s1 = _mm256_set1_ps(p->s1), s2 = _mm256_set1_ps(p->s2);
    const __m256 t0 = _mm256_set1_ps(p->t0), t1 = _mm256_set1_ps(p->t1);
    int i = 2;
    /* The bound keeps the widest load, at i + 2, within the last spare point N + 4. With N = 89,
       eleven passes cover points 2 to 89 and the one-point loop in bar_step finishes 90 and 91. */
    for (; i + 8 <= last + 1; i += 8) {
        __m256 v = _mm256_mul_ps(s0, _mm256_loadu_ps(&w1[i]));
        v = _mm256_add_ps(v, _mm256_mul_ps(s1, _mm256_add_ps(_mm256_loadu_ps(&w1[i + 1]), _mm256_loadu_ps(&w1[i - 1]))));
        v = _mm256_add_ps(v, _mm256_mul_ps(s2, _mm256_add_ps(_mm256_loadu_ps(&w1[i + 2]), _mm256_loadu_ps(&w1[i - 2]))));
        v = _mm256_add_ps(v, _mm256_mul_ps(t0, _mm256_loadu_ps(&w2[i])));
        v = _mm256_add_ps(v, _mm256_mul_ps(t1, _mm256_add_ps(_mm256_loadu_ps(&w2[i + 1]), _mm256_loadu_ps(&w2[i - 1]))));
        _mm256_storeu_ps(&w[i], v);
    }
    return i;
}
#endif

/* The scheme's step over the bar, points 2 ... N + 2, several points per pass, each in the order
   of the one-point formula. */
static void bar_step(const sp_bar* p, float* restrict w, const float* restrict w1, const float* restrict w2)
{
    const int last = p->N + 2;
    const float s0 = p->s0, s1 = p->s1, s2 = p->s2, t0 = p->t0, t1 = p->t1;
    int i = 2;
#if defined(SP_SIMD_AVX2)
    if (sp_simd_avx2()) i = bar_step_avx2(p, w, w1, w2, last);
#endif
#if defined(__SSE2__)
    const __m128 vs0 = _mm_set1_ps(s0), vs1 = _mm_set1_ps(s1), vs2 = _mm_set1_ps(s2);
    const __m128 vt0 = _mm_set1_ps(t0), vt1 = _mm_set1_ps(t1);
    for (; i + 4 <= last + 1; i += 4) {
        __m128 v = _mm_mul_ps(vs0, _mm_loadu_ps(&w1[i]));
        v = _mm_add_ps(v, _mm_mul_ps(vs1, _mm_add_ps(_mm_loadu_ps(&w1[i + 1]), _mm_loadu_ps(&w1[i - 1]))));
        v = _mm_add_ps(v, _mm_mul_ps(vs2, _mm_add_ps(_mm_loadu_ps(&w1[i + 2]), _mm_loadu_ps(&w1[i - 2]))));
        v = _mm_add_ps(v, _mm_mul_ps(vt0, _mm_loadu_ps(&w2[i])));
        v = _mm_add_ps(v, _mm_mul_ps(vt1, _mm_add_ps(_mm_loadu_ps(&w2[i + 1]), _mm_loadu_ps(&w2[i - 1]))));
        _mm_storeu_ps(&w[i], v);
    }
#endif
    for (; i <= last; ++i) {
        w[i] = s0 * w1[i] + s1 * (w1[i + 1] + w1[i - 1]) + s2 * (w1[i + 2] + w1[i - 2]) + t0 * w2[i] +
               t1 * (w2[i + 1] + w2[i - 1]);
    }
}

int sp_bar_compute(sp_data* sp, sp_bar* p, float* in, float* out)
{
    *out = 0.0f;
    if (p->N < 1 || p->w_aux.data == NULL) return 1;
    /* Read before the trigger clears the flag, so a trigger on a bar already struck takes effect
       one call later. After init the flag is 0, and the first call that gets past the end checks
       strikes without a trigger. */
    const int was_struck = p->struck;
    if (*in != 0.0f) {
        p->struck = 0;
        bar_coefficients(sp, p); /* values without a stable scheme keep the previous ones */
    }
    const int L = bar_end_code(p->left_end);
    const int R = bar_end_code(p->right_end);
    if (L < 0 || R < 0) {
        if (!p->ends_reported) fputs("sp_bar: Ends must be clamped(1), pivoting(2), or free(3)\n", stderr);
        p->ends_reported = 1;
        return 0;
    }
    p->ends_reported = 0;

    const int N = p->N;
    float* restrict w = p->w;
    float* restrict w1 = p->w1;
    float* restrict w2 = p->w2;
    /* Only w1 needs its ends set: w2 was w1 in the call before and still carries them. This must
       precede bar_step, whose outermost points read the spare ones. */
    switch (L) {
    case 1: w1[2] = w1[3] = 0.0f; break;
    case 2: w1[2] = 0.0f; w1[1] = -w1[3]; break;
    case 3:
        /* Makes the second difference at the end zero, then the third; the second line needs the
           new w1[1]. With w1[2] = 1 and w1[3] = 0.5 they become 1.5 and 2. */
        w1[1] = 2.0f * w1[2] - w1[3];
        w1[0] = 3.0f * w1[1] - 3.0f * w1[2] + w1[3];
        break;
    default: break;
    }
    switch (R) {
    case 1: w1[N + 1] = w1[N + 2] = 0.0f; break;
    case 2: w1[N + 2] = 0.0f; w1[N + 3] = -w1[N + 1]; break;
    case 3:
        w1[N + 3] = 2.0f * w1[N + 2] - w1[N + 1];
        w1[N + 4] = 3.0f * w1[N + 3] - 3.0f * w1[N + 2] + w1[N + 1];
        break;
    default: break;
    }

    bar_step(p, w, w1, w2);

    if (was_struck == 0) {
        p->struck = 1;
        const float width = p->strike_width;
        const float pos = p->strike_pos;
        /* The raised cosine below peaks at 2, hence the half: the centre moves by strike_vel /
           sampleRate, one step's travel, and the edges by 0. */
        const float amount = p->strike_vel / (float)sp->sampleRate * 0.5f;
        /* A width of 0 would divide by zero. A strike skipped here still counts as done and is not
           retried. */
        if (width > 0.0f && isfinite(width) && isfinite(pos) && isfinite(amount)) {
            for (int i = 0; i < N; ++i) {
                const float x = fabsf((float)i / (float)N - pos);
                if (x <= width) w[i + 2] += amount * (cosf((float)SP_PI * x / width) + 1.0f);
            }
        }
    }

    const float sweep = p->scan_freq * 2.0f * (float)SP_PI / (float)sp->sampleRate;
    float y = 0.5f + 0.5f * sinf((float)(p->step + 1) * sweep);
    if (!(y >= 0.0f && y <= 1.0f)) y = 0.5f; /* a sweep that is not finite reads the middle */
    const float pos = y * (float)N;
    int j = (int)pos;
    if (j > N) j = N;
    const float f = pos - (float)j;
    /* With N = 89 and y = 0.5, pos is 44.5 and the output is the mean of w[46] and w[47]. At pos =
       N the second read is a spare point with weight 0. */
    float v = (1.0f - f) * w[j + 2] + f * w[j + 3];
    *out = isfinite(v) ? v : 0.0f;

    p->step = p->step == 0x7FFFFFFF ? 0 : p->step + 1;
    /* The new level becomes w1, the current one w2, and the oldest is overwritten next time. The
       pointers stay distinct, as restrict requires; the allocation itself is held by w_aux. */
    p->w = w2;
    p->w1 = w;
    p->w2 = w1;
    return 1;
}

#include "Tonewright/Native/DSP/sp_osc.h"
#include "Tonewright/Native/DSP/sp_exact.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Tonewright/Native/DSP/sp_simd.h"
#include "Tonewright/Native/DSP/sp_time.h"

#define SP_PHASE_MASK 0xFFFFFF

/* trunc(cycles * 2^24) AND 0xFFFFFF, without overflow for any finite value (the product is
   exact in double, and reducing to one cycle first keeps the same low 24 bits). */
static int32_t phase_from_cycles(float cycles)
{
    double c;
    if (!isfinite(cycles)) return 0;
    c = fmod((double)cycles, 1.0);
    return (int32_t)((int64_t)(c * 16777216.0) & SP_PHASE_MASK);
}

/* Adds a step to a phase with two's-complement wrap-around. */
static int32_t phase_add(int32_t phase, int32_t step)
{
    return (int32_t)((uint32_t)phase + (uint32_t)step);
}

/* Wraps an index past the end of a table whose length is not a power of two. */
static uint32_t wrap_index(const sp_ftbl* ft, uint32_t i)
{
    return (uint32_t)(i % ft->size);
}

/* Entry index of a 24-bit phase; only a table whose length is not a power of two can be
   addressed past its end. */
static inline uint32_t table_index(const sp_ftbl* ft, int32_t phase)
{
    const uint32_t i = (uint32_t)phase >> ft->fractionBits;
    return i < ft->size ? i : wrap_index(ft, i);
}

static inline uint32_t next_index(const sp_ftbl* ft, uint32_t i)
{
    return i + 1 >= ft->size ? 0 : i + 1;
}

/* Interpolates entries i and j by the fraction bits of a phase. */
static inline float lerp_entries(const float* entries, uint32_t i, uint32_t j, int32_t phase, uint32_t mask,
                                 float scale)
{
    const float frac = (float)((uint32_t)phase & mask) * scale;
    const float e0 = entries[i];
    const float e1 = entries[j];
    return e0 + (e1 - e0) * frac;
}

/* Linear read of a table at a 24-bit phase. */
static inline float table_read(const sp_ftbl* ft, int32_t phase)
{
    const uint32_t i = table_index(ft, phase);
    return lerp_entries(ft->table, i, next_index(ft, i), phase, ft->fractionMask, ft->fractionScale);
}

/* x rounded to the nearest integer, ties to even (the default rounding mode), as a phase step:
   adding and removing 1.5 * 2^23 rounds any |x| < 2^22 exactly that way without a library call. */
static inline int32_t rounded_step(float x)
{
    if (x > -4194304.0f && x < 4194304.0f) {
        const float shifted = x + 12582912.0f;
        return (int32_t)(shifted - 12582912.0f);
    }
    return sp_round_i32(x);
}

/* A missing or empty table (sp_gen_rand can leave size 0) reads as silence. */
static inline int table_empty(const sp_ftbl* ft)
{
    return ft == NULL || ft->size == 0;
}

/* ---- sp_osc ---- */

int sp_osc_create(sp_osc** p)
{
    *p = (sp_osc*)calloc(1, sizeof(sp_osc));
    return 1;
}

int sp_osc_destroy(sp_osc** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_osc_init(sp_data* sp, sp_osc* p, sp_ftbl* ft, float initialPhase)
{
    (void)sp;
    p->freq = 440.0f;
    p->amp = 0.2f;
    p->initial_phase = fabsf(initialPhase);
    p->table = ft;
    p->phase = phase_from_cycles(p->initial_phase);
    p->increment = 0;
    return 1;
}

static int osc_compute_unguarded(sp_data* sp, sp_osc* p, float* in, float* out)
{
    (void)sp;
    (void)in;
    if (table_empty(p->table)) {
        *out = 0.0f;
        return 1;
    }
    p->increment = rounded_step(p->freq * p->table->phaseFactor);
    *out = p->amp * table_read(p->table, p->phase);
    p->phase = phase_add(p->phase, p->increment) & SP_PHASE_MASK;
    return 1;
}

int sp_osc_compute(sp_data* sp, sp_osc* p, float* in, float* out)
{
    const sp_osc saved = *p;
    const int result = osc_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

int sp_osc_skip(sp_data* sp, sp_osc* p, int n)
{
    (void)sp;
    if (n <= 0 || table_empty(p->table)) return 1;
    p->increment = rounded_step(p->freq * p->table->phaseFactor);
    /* n steps of the 24-bit phase at once: the mask divides 2^32, so wrapping at 2^32 first
       leaves the same phase. */
    p->phase = phase_add(p->phase, (int32_t)((uint32_t)p->increment * (uint32_t)n)) & SP_PHASE_MASK;
    return 1;
}

/* ---- sp_oscmorph ---- */

int sp_oscmorph_create(sp_oscmorph** p)
{
    *p = (sp_oscmorph*)calloc(1, sizeof(sp_oscmorph));
    return 1;
}

int sp_oscmorph_destroy(sp_oscmorph** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_oscmorph_init(sp_data* sp, sp_oscmorph* p, sp_ftbl** tables, int count, float initialPhase)
{
    (void)sp;
    p->freq = 440.0f;
    p->amp = 0.2f;
    p->initial_phase = fabsf(initialPhase);
    p->phase = phase_from_cycles(p->initial_phase);
    p->tables = tables;
    p->increment = 0;
    p->position = 0.0f;
    p->table_count = count;
    for (int i = 1; i < count; ++i) {
        if (tables[i]->size != tables[0]->size) {
            fprintf(stderr, "sp_oscmorph: size mismatch\n");
            return 0;
        }
    }
    return 1;
}

static int oscmorph_compute_unguarded(sp_data* sp, sp_oscmorph* p, float* in, float* out)
{
    const sp_ftbl* first;
    const sp_ftbl* a;
    const sp_ftbl* b;
    float position;
    float s;
    int k;
    float w;
    uint32_t i;
    uint32_t j;
    float frac;
    float a0;
    float a1;
    (void)sp;
    (void)in;
    if (p->table_count < 1 || p->tables == NULL || table_empty(p->tables[0])) {
        *out = 0.0f;
        return 1;
    }
    if (p->position > 1.0f) p->position = p->position - truncf(p->position);
    position = p->position >= 0.0f ? p->position : 0.0f; /* NaN too */
    s = position * (float)(p->table_count - 1);
    k = (int)s; /* s lies in 0 ... count - 1 */
    w = s - (float)k;
    a = p->tables[k];
    b = k < p->table_count - 1 ? p->tables[k + 1] : a;

    first = p->tables[0];
    if (table_empty(a) || a->size != first->size || table_empty(b) || b->size != first->size) {
        *out = 0.0f;
        return 1;
    }
    p->increment = rounded_step(p->freq * first->phaseFactor);
    i = table_index(first, p->phase);
    frac = (float)((uint32_t)p->phase & first->fractionMask) * first->fractionScale;
    j = next_index(first, i);
    a0 = (1.0f - w) * a->table[i] + w * b->table[i];
    a1 = (1.0f - w) * a->table[j] + w * b->table[j];
    *out = p->amp * (a0 + (a1 - a0) * frac);
    p->phase = phase_add(p->phase, p->increment) & SP_PHASE_MASK;
    return 1;
}

int sp_oscmorph_compute(sp_data* sp, sp_oscmorph* p, float* in, float* out)
{
    const sp_oscmorph saved = *p;
    const int result = oscmorph_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* ---- sp_posc3 ---- */

int sp_posc3_create(sp_posc3** p)
{
    *p = (sp_posc3*)calloc(1, sizeof(sp_posc3));
    return 1;
}

int sp_posc3_destroy(sp_posc3** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_posc3_init(sp_data* sp, sp_posc3* p, sp_ftbl* ft)
{
    p->freq = 440.0f;
    p->amp = 0.2f;
    p->initial_phase = 0.0f;
    p->table = ft;
    p->table_length = table_empty(ft) ? 0 : (int32_t)(ft->size > (uint64_t)INT32_MAX ? INT32_MAX : ft->size);
    p->phase = 0.0f;
    p->one_over_sr = (float)(1.0 / (double)sp->sampleRate);
    return 1;
}

/* Reduces the phase to 0 <= phase < n: one subtraction or addition in the usual case, a
   remainder when the step spans several cycles; a phase that is not finite restarts at 0. */
static float wrap_entries(float phase, float n)
{
    if (!isfinite(phase)) return 0.0f;
    if (phase >= n) {
        phase -= n;
        if (phase >= n) phase = fmodf(phase, n);
    } else if (phase < 0.0f) {
        phase += n;
        if (phase < 0.0f) phase = fmodf(phase, n) + n;
        if (phase >= n) phase -= n;
    }
    return phase;
}

static int posc3_compute_unguarded(sp_data* sp, sp_posc3* p, float* in, float* out)
{
    const int32_t n = table_empty(p->table) ? 0
                      : ((uint64_t)p->table_length > p->table->size ? (int32_t)p->table->size : p->table_length);
    const float* tab = n > 0 ? p->table->table : NULL;
    float step;
    int32_t x;
    float f;
    float ym1, y0, y1, y2, t, fsq, fcu, fsqym1;
    double v;
    (void)sp;
    (void)in;
    if (n < 1) {
        *out = 0.0f;
        return 1;
    }
    step = p->one_over_sr * (p->freq * (float)n);
    x = (int32_t)p->phase;
    if (x >= n) x = n - 1; /* rounding of a phase just below n */
    f = p->phase - (float)x;
    ym1 = tab[x > 0 ? x - 1 : n - 1];
    y0 = tab[x];
    y1 = tab[(x + 1) % n];
    y2 = tab[(x + 2) % n];
    t = y0 + (y0 + (y0 + y2));
    fsq = f * f;
    fcu = fsq * f;
    fsqym1 = fsq * ym1;
    v = (double)y0 + 0.5 * (double)fsqym1 +
        (double)f * ((double)y1 - (double)fsqym1 / 6.0 - (double)t / 6.0 - (double)ym1 / 3.0) +
        (double)fcu * ((double)t / 6.0 - 0.5 * (double)y1) + (double)fsq * (0.5 * (double)y1 - (double)y0);
    *out = (float)((double)p->amp * v);
    p->phase = wrap_entries(p->phase + step, (float)n);
    return 1;
}

int sp_posc3_compute(sp_data* sp, sp_posc3* p, float* in, float* out)
{
    const sp_posc3 saved = *p;
    const int result = posc3_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* ---- sp_fosc ---- */

int sp_fosc_create(sp_fosc** p)
{
    *p = (sp_fosc*)calloc(1, sizeof(sp_fosc));
    return 1;
}

int sp_fosc_destroy(sp_fosc** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_fosc_init(sp_data* sp, sp_fosc* p, sp_ftbl* ft)
{
    (void)sp;
    p->amp = 0.4f;
    p->freq = 440.0f;
    p->carrier = 1.0f;
    p->modulator = 1.0f;
    p->index = 1.0f;
    p->initial_phase = 0.0f;
    p->mod_phase = 0;
    p->car_phase = 0;
    p->table = ft;
    return 1;
}

/* trunc(x) as a phase step; values beyond the 32-bit range (or NaN) give no step. */
static int32_t truncated_step(float x)
{
    if (!(x > -2147483648.0f && x < 2147483648.0f)) return 0;
    return sp_trunc_i32(x);
}

static int fosc_compute_unguarded(sp_data* sp, sp_fosc* p, float* in, float* out)
{
    const int32_t mp = p->mod_phase & SP_PHASE_MASK;
    const int32_t cp = p->car_phase & SP_PHASE_MASK;
    float pf, m, c, modFreq, deviation;
    (void)sp;
    (void)in;
    if (table_empty(p->table)) {
        *out = 0.0f;
        return 1;
    }
    pf = p->table->phaseFactor;
    m = table_read(p->table, mp);
    c = table_read(p->table, cp);
    modFreq = p->freq * p->modulator;
    deviation = (p->index * modFreq) * m;
    *out = p->amp * c;
    p->mod_phase = phase_add(mp, truncated_step(modFreq * pf));
    p->car_phase = phase_add(cp, truncated_step((p->freq * p->carrier + deviation) * pf));
    return 1;
}

int sp_fosc_compute(sp_data* sp, sp_fosc* p, float* in, float* out)
{
    const sp_fosc saved = *p;
    const int result = fosc_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* ---- sp_gbuzz ---- */

int sp_gbuzz_create(sp_gbuzz** p)
{
    *p = (sp_gbuzz*)calloc(1, sizeof(sp_gbuzz));
    return 1;
}

int sp_gbuzz_destroy(sp_gbuzz** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_gbuzz_init(sp_data* sp, sp_gbuzz* p, sp_ftbl* ft, float initialPhase)
{
    (void)sp;
    p->amp = 0.4f;
    p->freq = 440.0f;
    p->harmonics = 4.0f;
    p->lowest_harmonic = 1.0f;
    p->ratio = 0.1f;
    p->initial_phase = initialPhase;
    p->cached_n = 0;
    p->cached_ratio = 0.0f;
    p->two_ratio = p->ratio_sq_plus_one = p->ratio_pow_n = p->ratio_pow_n1 = p->norm = 0.0f;
    p->phase = phase_from_cycles(initialPhase);
    p->last = 0.0f; /* no previous sample to repeat yet */
    p->table = ft;
    return 1;
}

/* r^n by repeated squaring in float. */
static float float_power(float r, int n)
{
    float result = 1.0f;
    float base = r;
    while (n > 0) {
        if (n & 1) result *= base;
        base *= base;
        n >>= 1;
    }
    return result;
}

/* The closed form's numerator at table index i: harmonics k - 1, k, k + n - 1 and k + n read
   from the cosine table, weighted by r, r^n and r^(n+1). */
static inline float gbuzz_numerator(const float* tab, int64_t wrap, int32_t i, int64_t k, int64_t n, float r,
                                    float ratioPowN, float ratioPowN1)
{
#define GBUZZ_T(harm) tab[((int64_t)(harm) * (int64_t)i) & wrap]
    return GBUZZ_T(k) - r * GBUZZ_T(k - 1) - ratioPowN * GBUZZ_T(k + n) + ratioPowN1 * GBUZZ_T(k + n - 1);
#undef GBUZZ_T
}

static int gbuzz_compute_unguarded(sp_data* sp, sp_gbuzz* p, float* in, float* out)
{
    const sp_ftbl* ft = p->table;
    int64_t wrap;
    const float* tab;
    const float r = p->ratio;
    const float h = truncf(p->harmonics);
    int n;
    int32_t i;
    float denominator;
    (void)sp;
    (void)in;
    if (table_empty(ft)) {
        *out = 0.0f;
        return 1;
    }
    wrap = (int64_t)ft->size - 1;
    tab = ft->table;

    n = (h > -32767.0f && h < 32767.0f) ? abs(sp_trunc_i32(h)) : 32767;
    if (n < 1) n = 1;
    if (r != p->cached_ratio || n != p->cached_n) {
        const double absR = fabs((double)r);
        p->two_ratio = 2.0f * r;
        p->ratio_sq_plus_one = r * r + 1.0f;
        p->ratio_pow_n = float_power(r, n);
        p->ratio_pow_n1 = r * p->ratio_pow_n;
        if (absR > 0.999 && absR < 1.001)
            p->norm = (float)(1.0 / (double)n);
        else
            p->norm = (float)((1.0 - absR) / (1.0 - fabs((double)p->ratio_pow_n)));
        p->cached_ratio = r;
        p->cached_n = (int16_t)n;
    }

    i = (int32_t)table_index(ft, p->phase);
    denominator = p->ratio_sq_plus_one - p->two_ratio * tab[i];
    if (fabsf(denominator) > 0.0002f) {
        const float lk = truncf(p->lowest_harmonic);
        const int64_t k = (lk > -1e6f && lk < 1e6f) ? (int64_t)sp_trunc_i32(lk) : 0;
        const float numerator = gbuzz_numerator(tab, wrap, i, k, n, r, p->ratio_pow_n, p->ratio_pow_n1);
        *out = (p->amp * p->norm) * (numerator / denominator);
    } else {
        *out = p->last;
    }
    p->last = *out;
    p->phase = phase_add(p->phase, truncated_step(p->freq * ft->phaseFactor)) & SP_PHASE_MASK;
    return 1;
}

int sp_gbuzz_compute(sp_data* sp, sp_gbuzz* p, float* in, float* out)
{
    const sp_gbuzz saved = *p;
    const int result = gbuzz_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* ---- block paths ----
   Each keeps the state in locals for the block and stores it at the end. The parameters are
   fixed for the block, so what the one-sample path derives from them every sample is derived
   once; a sample that is not finite is written as 0 and leaves the state as it was, as the
   one-sample path's guard does. */

/* A table's addressing, held in locals. */
typedef struct table_view {
    const float* entries;
    uint64_t size;
    uint32_t bits;
    uint32_t mask;
    float scale;
    int full;      /* a power-of-two length that every 24-bit phase addresses within the table */
    uint32_t wrap; /* size - 1 when full */
} table_view;

static inline table_view view_of(const sp_ftbl* ft)
{
    table_view v;
    v.entries = ft->table;
    v.size = ft->size;
    v.bits = ft->fractionBits;
    v.mask = ft->fractionMask;
    v.scale = ft->fractionScale;
    v.full = ft->size > 0 && ft->size <= 16777216u && (ft->size & (ft->size - 1)) == 0 &&
             (ft->size << ft->fractionBits) == 16777216u;
    v.wrap = v.full ? (uint32_t)ft->size - 1 : 0;
    return v;
}

/* A phase the fast paths may start from: within one cycle, as every step leaves it. */
static inline int phase_in_cycle(int32_t phase)
{
    return phase >= 0 && phase <= SP_PHASE_MASK;
}

static inline uint32_t view_index(const table_view* v, int32_t phase)
{
    const uint32_t i = (uint32_t)phase >> v->bits;
    return i < v->size ? i : (uint32_t)(i % v->size);
}

static inline uint32_t view_next(const table_view* v, uint32_t i)
{
    return i + 1 >= v->size ? 0 : i + 1;
}

static inline float view_read(const table_view* v, int32_t phase)
{
    const uint32_t i = view_index(v, phase);
    return lerp_entries(v->entries, i, view_next(v, i), phase, v->mask, v->scale);
}

static void silence(float* out, int n)
{
    for (int i = 0; i < n; ++i) out[i] = 0.0f;
}

#if defined(SP_SIMD_AVX2)
/* Eight lanes of phase + k * step (k = 0 ... 7), reduced to one cycle. */
static inline SP_AVX2 __m256i lanes8(int32_t phase, int32_t step)
{
    const __m256i k = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_and_si256(_mm256_add_epi32(_mm256_set1_epi32(phase), _mm256_mullo_epi32(_mm256_set1_epi32(step), k)),
                            _mm256_set1_epi32(SP_PHASE_MASK));
}

/* The last entry and entry 0 as one 64-bit pair: the last entry's neighbours. */
static inline SP_AVX2 __m256i last_pair(const float* tab, uint32_t wrap)
{
    const float pair[2] = {tab[wrap], tab[0]};
    long long bits;
    memcpy(&bits, pair, sizeof bits);
    return _mm256_set1_epi64x(bits);
}

/* Eight linear reads of a full table at reduced phases, as lerp_entries forms them: each pair of
   neighbours in one 64-bit gather lane (samples 0, 1, 4, 5 in the first gather, 2, 3, 6, 7 in the
   second, so that splitting the pairs puts the samples in order); a lane at the last entry takes
   `lastPair` instead of reading the guard entry. */
static inline SP_AVX2 __m256 lerp8(const float* tab, const table_view* v, __m256i lastPair, __m256i phases)
{
    const __m256i index = _mm256_srl_epi32(phases, _mm_cvtsi32_si128((int32_t)v->bits));
    const __m256i split = _mm256_permutevar8x32_epi32(index, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    const __m256i inner = _mm256_xor_si256(_mm256_cmpeq_epi32(split, _mm256_set1_epi32((int32_t)v->wrap)),
                                           _mm256_set1_epi32(-1));
    const __m256 pairs01 = _mm256_castsi256_ps(_mm256_mask_i32gather_epi64(
        lastPair, (const long long*)tab, _mm256_castsi256_si128(split), _mm256_cvtepi32_epi64(_mm256_castsi256_si128(inner)), 4));
    const __m256 pairs23 = _mm256_castsi256_ps(_mm256_mask_i32gather_epi64(
        lastPair, (const long long*)tab, _mm256_extracti128_si256(split, 1), _mm256_cvtepi32_epi64(_mm256_extracti128_si256(inner, 1)), 4));
    const __m256 frac = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(phases, _mm256_set1_epi32((int32_t)v->mask))),
                                      _mm256_set1_ps(v->scale));
    const __m256 e0 = _mm256_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 e1 = _mm256_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm256_add_ps(e0, _mm256_mul_ps(_mm256_sub_ps(e1, e0), frac));
}

/* sp_osc's block over a full table from a reduced phase, eight samples at a time while eight
   remain: returns the samples written, with the phase after them and whether one is not finite. */
static SP_AVX2 int osc_run_avx2(const table_view* v, int32_t increment, float amp, int32_t* phase, float* out, int n,
                                int* bad)
{
    const __m256i step8 = _mm256_set1_epi32((int32_t)((uint32_t)increment * 8u));
    const __m256i cycle = _mm256_set1_epi32(SP_PHASE_MASK);
    const __m256 gain = _mm256_set1_ps(amp);
    __m256 notFinite = _mm256_setzero_ps();
    const __m256i lastPair = last_pair(v->entries, v->wrap);
    __m256i lanes = lanes8(*phase, increment);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 y = _mm256_mul_ps(gain, lerp8(v->entries, v, lastPair, lanes));
        _mm256_storeu_ps(out + i, y);
        notFinite = _mm256_or_ps(notFinite, sp_not_finite8(y));
        lanes = _mm256_and_si256(_mm256_add_epi32(lanes, step8), cycle);
    }
    *phase = _mm_cvtsi128_si32(_mm256_castsi256_si128(lanes));
    *bad = _mm256_movemask_ps(notFinite) != 0;
    return i;
}
#endif

int sp_osc_compute_block(sp_data* sp, sp_osc* p, const float* in, float* out, int n)
{
    table_view v;
    int32_t phase;
    int32_t increment;
    float amp;
    int played = 0;
    (void)sp;
    (void)in;
    if (n <= 0) return 1;
    if (table_empty(p->table)) {
        silence(out, n);
        return 1;
    }
    v = view_of(p->table);
    increment = rounded_step(p->freq * p->table->phaseFactor);
    amp = p->amp;
    phase = p->phase;
    if (v.full && phase_in_cycle(phase)) {
        /* Every index is inside the table; the outputs are checked once at the end, and a block
           with a sample that is not finite is rendered again the guarded way. */
        const float* tab = v.entries;
        int bad = 0;
        int i = 0;
#if defined(SP_SIMD_AVX2)
        if (sp_simd_avx2())
            i = osc_run_avx2(&v, increment, amp, &phase, out, n, &bad);
        else
#endif
#if defined(__SSE2__)
        {
            /* Four phases at a time: stepping each lane by four increments gives the same 24-bit
               phases as four single steps. */
            const __m128i cycle = _mm_set1_epi32(SP_PHASE_MASK);
            const __m128i fracMask = _mm_set1_epi32((int32_t)v.mask);
            const __m128i wrap = _mm_set1_epi32((int32_t)v.wrap);
            const __m128i one = _mm_set1_epi32(1);
            const __m128i shift = _mm_cvtsi32_si128((int32_t)v.bits);
            const uint32_t inc = (uint32_t)increment;
            const __m128i step4 = _mm_set1_epi32((int32_t)(inc * 4u));
            const __m128 scale = _mm_set1_ps(v.scale);
            const __m128 gain = _mm_set1_ps(amp);
            __m128 notFinite = _mm_setzero_ps();
            __m128i lanes = _mm_and_si128(
                _mm_add_epi32(_mm_set1_epi32(phase), _mm_set_epi32((int32_t)(inc * 3u), (int32_t)(inc * 2u), (int32_t)inc, 0)),
                cycle);
            int32_t at[4];
            int32_t next[4];
            for (; i + 4 <= n; i += 4) {
                const __m128i index = _mm_srl_epi32(lanes, shift);
                const __m128 frac = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(lanes, fracMask)), scale);
                __m128 e0, e1, y;
                _mm_storeu_si128((__m128i*)at, index);
                _mm_storeu_si128((__m128i*)next, _mm_and_si128(_mm_add_epi32(index, one), wrap));
                e0 = _mm_set_ps(tab[at[3]], tab[at[2]], tab[at[1]], tab[at[0]]);
                e1 = _mm_set_ps(tab[next[3]], tab[next[2]], tab[next[1]], tab[next[0]]);
                y = _mm_mul_ps(gain, _mm_add_ps(e0, _mm_mul_ps(_mm_sub_ps(e1, e0), frac)));
                _mm_storeu_ps(out + i, y);
                notFinite = _mm_or_ps(notFinite, sp_not_finite4(y));
                lanes = _mm_and_si128(_mm_add_epi32(lanes, step4), cycle);
            }
            phase = _mm_cvtsi128_si32(lanes);
            bad = _mm_movemask_ps(notFinite) != 0;
        }
#endif
        for (; i < n; ++i) {
            const uint32_t index = (uint32_t)phase >> v.bits;
            const float frac = (float)((uint32_t)phase & v.mask) * v.scale;
            const float e0 = tab[index];
            const float e1 = tab[(index + 1) & v.wrap];
            const float y = amp * (e0 + (e1 - e0) * frac);
            out[i] = y;
            bad |= !isfinite(y);
            phase = phase_add(phase, increment) & SP_PHASE_MASK;
        }
        if (!bad) {
            p->phase = phase;
            p->increment = increment;
            return 1;
        }
        phase = p->phase;
    }
    for (int i = 0; i < n; ++i) {
        const float y = amp * view_read(&v, phase);
        if (isfinite(y)) {
            out[i] = y;
            phase = phase_add(phase, increment) & SP_PHASE_MASK;
            played = 1;
        } else {
            out[i] = 0.0f;
        }
    }
    p->phase = phase;
    if (played) p->increment = increment;
    return 1;
}

int sp_oscmorph_compute_block(sp_data* sp, sp_oscmorph* p, const float* in, float* out, int n)
{
    const sp_ftbl* first;
    const sp_ftbl* a;
    const sp_ftbl* b;
    float stored;
    float position;
    float s;
    int k;
    float w;
    float amp;
    int32_t phase;
    int32_t increment;
    table_view va;
    int played = 0;
    const float* ta;
    const float* tb;
    (void)sp;
    (void)in;
    if (n <= 0) return 1;
    if (p->table_count < 1 || p->tables == NULL || table_empty(p->tables[0])) {
        silence(out, n);
        return 1;
    }
    stored = p->position > 1.0f ? p->position - truncf(p->position) : p->position;
    position = stored >= 0.0f ? stored : 0.0f; /* NaN too */
    s = position * (float)(p->table_count - 1);
    k = (int)s;
    w = s - (float)k;
    a = p->tables[k];
    b = k < p->table_count - 1 ? p->tables[k + 1] : a;
    first = p->tables[0];
    if (table_empty(a) || a->size != first->size || table_empty(b) || b->size != first->size) {
        p->position = stored;
        silence(out, n);
        return 1;
    }
    va = view_of(first);
    ta = a->table;
    tb = b->table;
    increment = rounded_step(p->freq * first->phaseFactor);
    amp = p->amp;
    phase = p->phase;
    if (va.full && phase_in_cycle(phase)) {
        int bad = 0;
        for (int x = 0; x < n; ++x) {
            const uint32_t i = (uint32_t)phase >> va.bits;
            const float frac = (float)((uint32_t)phase & va.mask) * va.scale;
            const uint32_t j = (i + 1) & va.wrap;
            const float a0 = (1.0f - w) * ta[i] + w * tb[i];
            const float a1 = (1.0f - w) * ta[j] + w * tb[j];
            const float y = amp * (a0 + (a1 - a0) * frac);
            out[x] = y;
            bad |= !isfinite(y);
            phase = phase_add(phase, increment) & SP_PHASE_MASK;
        }
        if (!bad) {
            p->phase = phase;
            p->increment = increment;
            p->position = stored;
            return 1;
        }
        phase = p->phase;
    }
    for (int x = 0; x < n; ++x) {
        const uint32_t i = view_index(&va, phase);
        const float frac = (float)((uint32_t)phase & va.mask) * va.scale;
        const uint32_t j = view_next(&va, i);
        const float a0 = (1.0f - w) * ta[i] + w * tb[i];
        const float a1 = (1.0f - w) * ta[j] + w * tb[j];
        const float y = amp * (a0 + (a1 - a0) * frac);
        if (isfinite(y)) {
            out[x] = y;
            phase = phase_add(phase, increment) & SP_PHASE_MASK;
            played = 1;
        } else {
            out[x] = 0.0f;
        }
    }
    p->phase = phase;
    if (played) {
        p->increment = increment;
        p->position = stored;
    }
    return 1;
}

/* The cubic of sp_posc3 at `phase` (0 ... size), as the one-sample path forms it: entry x, the
   phase's whole part (a phase that rounds up to the length reads the last entry), and fraction f. */
static inline float posc3_value(const float* tab, int32_t size, float phase, float amp)
{
    const int32_t x = (int32_t)phase < size ? (int32_t)phase : size - 1;
    const float f = phase - (float)x;
    const float ym1 = tab[x > 0 ? x - 1 : size - 1];
    const float y0 = tab[x];
    const float y1 = tab[x + 1 < size ? x + 1 : (x + 1) % size];
    const float y2 = tab[x + 2 < size ? x + 2 : (x + 2) % size];
    const float t = y0 + (y0 + (y0 + y2));
    const float fsq = f * f;
    const float fcu = fsq * f;
    const float fsqym1 = fsq * ym1;
    const double v = (double)y0 + 0.5 * (double)fsqym1 +
                     (double)f * ((double)y1 - (double)fsqym1 / 6.0 - (double)t / 6.0 - (double)ym1 / 3.0) +
                     (double)fcu * ((double)t / 6.0 - 0.5 * (double)y1) + (double)fsq * (0.5 * (double)y1 - (double)y0);
    return (float)((double)amp * v);
}

/* The phase after one step, as the one-sample path wraps it. */
static inline float posc3_next(float phase, float step, float entries)
{
    const float next = phase + step;
    return __builtin_expect(next >= 0.0f && next < entries, 1) ? next : wrap_entries(next, entries);
}

#if defined(__SSE2__)
/* Two samples' cubic in double from their float terms, the one-sample path's operations in its
   order. */
static inline __m128 posc3_cubic2(__m128 y0f, __m128 y1f, __m128 ym1f, __m128 tf, __m128 ff, __m128 fsqf, __m128 fcuf,
                                  __m128 fsqym1f, __m128d amp)
{
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d y0 = _mm_cvtps_pd(y0f);
    const __m128d y1 = _mm_cvtps_pd(y1f);
    const __m128d ym1 = _mm_cvtps_pd(ym1f);
    const __m128d t = _mm_cvtps_pd(tf);
    const __m128d f = _mm_cvtps_pd(ff);
    const __m128d fsq = _mm_cvtps_pd(fsqf);
    const __m128d fcu = _mm_cvtps_pd(fcuf);
    const __m128d fsqym1 = _mm_cvtps_pd(fsqym1f);
    const __m128d tSixth = sp_sixth_pd(t);
    const __m128d halfY1 = _mm_mul_pd(half, y1);
    const __m128d b = _mm_sub_pd(_mm_sub_pd(_mm_sub_pd(y1, sp_sixth_pd(fsqym1)), tSixth), sp_third_pd(ym1));
    __m128d v = _mm_add_pd(y0, _mm_mul_pd(half, fsqym1));
    v = _mm_add_pd(v, _mm_mul_pd(f, b));
    v = _mm_add_pd(v, _mm_mul_pd(fcu, _mm_sub_pd(tSixth, halfY1)));
    v = _mm_add_pd(v, _mm_mul_pd(fsq, _mm_sub_pd(halfY1, y0)));
    return _mm_cvtpd_ps(_mm_mul_pd(amp, v));
}

/* The float terms of four samples of posc3_value from their phases (each in 0 ... entries). */
static inline __attribute__((always_inline)) void posc3_terms(const float* tab, int32_t size, __m128 ph, __m128* y0, __m128* y1, __m128* ym1,
                               __m128* t, __m128* f, __m128* fsq, __m128* fcu, __m128* fsqym1)
{
    const __m128i last = _mm_set1_epi32(size - 1);
    __m128i x = _mm_cvttps_epi32(ph);
    const __m128i over = _mm_cmpgt_epi32(x, last); /* a phase that rounds up to the length */
    __m128 a, b, c, d;
    int32_t xs[4];
    x = _mm_or_si128(_mm_and_si128(over, last), _mm_andnot_si128(over, x));
    *f = _mm_sub_ps(ph, _mm_cvtepi32_ps(x));
    _mm_storeu_si128((__m128i*)xs, x);
    if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi32(x, _mm_setzero_si128()),
                                        _mm_cmplt_epi32(x, _mm_set1_epi32(size - 2)))) == 0xffff) {
        /* no neighbour wraps: entries x - 1 ... x + 2 side by side */
        a = _mm_loadu_ps(tab + xs[0] - 1);
        b = _mm_loadu_ps(tab + xs[1] - 1);
        c = _mm_loadu_ps(tab + xs[2] - 1);
        d = _mm_loadu_ps(tab + xs[3] - 1);
        _MM_TRANSPOSE4_PS(a, b, c, d);
    } else {
        float e[4][4];
        for (int k = 0; k < 4; ++k) {
            const int32_t i = xs[k];
            e[0][k] = tab[i > 0 ? i - 1 : size - 1];
            e[1][k] = tab[i];
            e[2][k] = tab[i + 1 < size ? i + 1 : (i + 1) % size];
            e[3][k] = tab[i + 2 < size ? i + 2 : (i + 2) % size];
        }
        a = _mm_loadu_ps(e[0]);
        b = _mm_loadu_ps(e[1]);
        c = _mm_loadu_ps(e[2]);
        d = _mm_loadu_ps(e[3]);
    }
    *ym1 = a;
    *y0 = b;
    *y1 = c;
    *t = _mm_add_ps(b, _mm_add_ps(b, _mm_add_ps(b, d)));
    *fsq = _mm_mul_ps(*f, *f);
    *fcu = _mm_mul_ps(*fsq, *f);
    *fsqym1 = _mm_mul_ps(*fsq, a);
}

/* Four samples of posc3_value from their phases. */
static inline __m128 posc3_quad(const float* tab, int32_t size, __m128 ph, __m128d amp)
{
    __m128 y0, y1, ym1, t, f, fsq, fcu, fsqym1, lo, hi;
    posc3_terms(tab, size, ph, &y0, &y1, &ym1, &t, &f, &fsq, &fcu, &fsqym1);
    lo = posc3_cubic2(y0, y1, ym1, t, f, fsq, fcu, fsqym1, amp);
#define POSC3_HIGH(v) _mm_movehl_ps(v, v)
    hi = posc3_cubic2(POSC3_HIGH(y0), POSC3_HIGH(y1), POSC3_HIGH(ym1), POSC3_HIGH(t), POSC3_HIGH(f), POSC3_HIGH(fsq),
                      POSC3_HIGH(fcu), POSC3_HIGH(fsqym1), amp);
#undef POSC3_HIGH
    return _mm_movelh_ps(lo, hi);
}

/* The block from `*phase` four samples at a time: their phases by the running sum, then their
   cubics side by side. Returns 0 when a sample is not finite (the block is then rendered again
   the guarded way), else 1 with the phase after the block. */
static int posc3_run_sse2(const float* tab, int32_t size, float step, float amp, float* phase, float* out, int n)
{
    const float entries = (float)size;
    const __m128d vamp = _mm_set1_pd((double)amp);
    __m128 notFinite = _mm_setzero_ps();
    float ph = *phase;
    int bad = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const float p0 = ph;
        const float p1 = posc3_next(p0, step, entries);
        const float p2 = posc3_next(p1, step, entries);
        const float p3 = posc3_next(p2, step, entries);
        const __m128 y = posc3_quad(tab, size, _mm_set_ps(p3, p2, p1, p0), vamp);
        ph = posc3_next(p3, step, entries);
        _mm_storeu_ps(out + i, y);
        notFinite = _mm_or_ps(notFinite, sp_not_finite4(y));
    }
    for (; i < n; ++i) {
        const float y = posc3_value(tab, size, ph, amp);
        out[i] = y;
        bad |= !isfinite(y);
        ph = posc3_next(ph, step, entries);
    }
    *phase = ph;
    return !bad && _mm_movemask_ps(notFinite) == 0;
}
#endif

#if defined(SP_SIMD_AVX2)
/* x / 3 and x / 6 as sp_third_pd and sp_sixth_pd form them, four lanes. */
static inline SP_AVX2 __m256d posc3_third4(__m256d x)
{
    return _mm256_add_pd(_mm256_mul_pd(x, _mm256_set1_pd(SP_THIRD_HI)), _mm256_mul_pd(x, _mm256_set1_pd(SP_THIRD_LO)));
}

static inline SP_AVX2 __m256d posc3_sixth4(__m256d x)
{
    return _mm256_add_pd(_mm256_mul_pd(x, _mm256_set1_pd(SP_SIXTH_HI)), _mm256_mul_pd(x, _mm256_set1_pd(SP_SIXTH_LO)));
}

/* posc3_cubic2 over four lanes. */
static inline SP_AVX2 __m128 posc3_cubic4(__m128 y0f, __m128 y1f, __m128 ym1f, __m128 tf, __m128 ff, __m128 fsqf,
                                          __m128 fcuf, __m128 fsqym1f, __m256d amp)
{
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d y0 = _mm256_cvtps_pd(y0f);
    const __m256d y1 = _mm256_cvtps_pd(y1f);
    const __m256d ym1 = _mm256_cvtps_pd(ym1f);
    const __m256d t = _mm256_cvtps_pd(tf);
    const __m256d f = _mm256_cvtps_pd(ff);
    const __m256d fsq = _mm256_cvtps_pd(fsqf);
    const __m256d fcu = _mm256_cvtps_pd(fcuf);
    const __m256d fsqym1 = _mm256_cvtps_pd(fsqym1f);
    const __m256d tSixth = posc3_sixth4(t);
    const __m256d halfY1 = _mm256_mul_pd(half, y1);
    const __m256d b =
        _mm256_sub_pd(_mm256_sub_pd(_mm256_sub_pd(y1, posc3_sixth4(fsqym1)), tSixth), posc3_third4(ym1));
    __m256d v = _mm256_add_pd(y0, _mm256_mul_pd(half, fsqym1));
    v = _mm256_add_pd(v, _mm256_mul_pd(f, b));
    v = _mm256_add_pd(v, _mm256_mul_pd(fcu, _mm256_sub_pd(tSixth, halfY1)));
    v = _mm256_add_pd(v, _mm256_mul_pd(fsq, _mm256_sub_pd(halfY1, y0)));
    return _mm256_cvtpd_ps(_mm256_mul_pd(amp, v));
}

/* posc3_run_sse2 with the double work four lanes wide; the phases are summed first, into `out`,
   so that the cubics of consecutive passes do not wait on the sum. */
static SP_AVX2 int posc3_run_avx2(const float* tab, int32_t size, float step, float amp, float* phase, float* out,
                                  int n)
{
    const float entries = (float)size;
    const __m256d vamp = _mm256_set1_pd((double)amp);
    __m128 notFinite = _mm_setzero_ps();
    float ph = *phase;
    int bad = 0;
    int i = 0;
    for (int k = 0; k < n; ++k) {
        out[k] = ph;
        ph = posc3_next(ph, step, entries);
    }
    *phase = ph;
    for (; i + 4 <= n; i += 4) {
        __m128 y0, y1, ym1, t, f, fsq, fcu, fsqym1, y;
        posc3_terms(tab, size, _mm_loadu_ps(out + i), &y0, &y1, &ym1, &t, &f, &fsq, &fcu, &fsqym1);
        y = posc3_cubic4(y0, y1, ym1, t, f, fsq, fcu, fsqym1, vamp);
        _mm_storeu_ps(out + i, y);
        notFinite = _mm_or_ps(notFinite, sp_not_finite4(y));
    }
    for (; i < n; ++i) {
        out[i] = posc3_value(tab, size, out[i], amp);
        bad |= !isfinite(out[i]);
    }
    return !bad && _mm_movemask_ps(notFinite) == 0;
}
#endif

/* The unguarded block of sp_posc3 on the widest path there is; 0 when a sample is not finite or
   there is no such path. */
static int posc3_run(const float* tab, int32_t size, float step, float amp, float* phase, float* out, int n)
{
#if defined(SP_SIMD_AVX2)
    if (sp_simd_avx2()) return posc3_run_avx2(tab, size, step, amp, phase, out, n);
#endif
#if defined(__SSE2__)
    return posc3_run_sse2(tab, size, step, amp, phase, out, n);
#else
    (void)tab, (void)size, (void)step, (void)amp, (void)phase, (void)out, (void)n;
    return 0;
#endif
}

int sp_posc3_compute_block(sp_data* sp, sp_posc3* p, const float* in, float* out, int n)
{
    const int32_t size = table_empty(p->table) ? 0
                         : ((uint64_t)p->table_length > p->table->size ? (int32_t)p->table->size : p->table_length);
    const float* tab;
    float step;
    float amp;
    float phase;
    float entries;
    (void)sp;
    (void)in;
    if (n <= 0) return 1;
    if (size < 1) {
        silence(out, n);
        return 1;
    }
    tab = p->table->table;
    step = p->one_over_sr * (p->freq * (float)size);
    amp = p->amp;
    phase = p->phase;
    entries = (float)size;
    if (posc3_run(tab, size, step, amp, &phase, out, n)) {
        p->phase = phase;
        return 1;
    }
    phase = p->phase;
    for (int i = 0; i < n; ++i) {
        const float y = posc3_value(tab, size, phase, amp);
        if (isfinite(y)) {
            out[i] = y;
            phase = wrap_entries(phase + step, entries);
        } else {
            out[i] = 0.0f;
        }
    }
    p->phase = phase;
    return 1;
}

#if defined(__SSE2__)
/* Four linear reads of a full table (index and fraction per lane), as lerp_entries forms them:
   each pair of neighbours in one 64-bit load unless an index is the last entry, whose neighbour
   is entry 0. */
static inline __m128 fosc_lerp4(const float* tab, uint32_t wrap, __m128i index, __m128 frac)
{
    int32_t at[4];
    __m128 e0, e1;
    _mm_storeu_si128((__m128i*)at, index);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(index, _mm_set1_epi32((int32_t)wrap))) == 0) {
        const __m128 p0 = _mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)(tab + at[0])));
        const __m128 p1 = _mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)(tab + at[1])));
        const __m128 p2 = _mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)(tab + at[2])));
        const __m128 p3 = _mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)(tab + at[3])));
        const __m128 low = _mm_unpacklo_ps(p0, p1);  /* e0[0] e0[1] e1[0] e1[1] */
        const __m128 high = _mm_unpacklo_ps(p2, p3); /* e0[2] e0[3] e1[2] e1[3] */
        e0 = _mm_movelh_ps(low, high);
        e1 = _mm_movehl_ps(high, low);
    } else {
        e0 = _mm_set_ps(tab[at[3]], tab[at[2]], tab[at[1]], tab[at[0]]);
        e1 = _mm_set_ps(tab[(uint32_t)(at[3] + 1) & wrap], tab[(uint32_t)(at[2] + 1) & wrap], tab[(uint32_t)(at[1] + 1) & wrap],
                        tab[(uint32_t)(at[0] + 1) & wrap]);
    }
    return _mm_add_ps(e0, _mm_mul_ps(_mm_sub_ps(e1, e0), frac));
}
#endif

#if defined(SP_SIMD_AVX2)
/* sp_fosc's block over a full table, eight samples at a time while eight remain, as the SSE2 path
   forms them four at a time: returns the samples written, with the phases after them and whether
   one is not finite. */
static SP_AVX2 int fosc_run_avx2(const table_view* v, float amp, float depth, float carFreq, float pf, int32_t modStep,
                                 int32_t* modPhase, int32_t* carPhase, float* out, int n, int* bad)
{
    const __m256i cycle = _mm256_set1_epi32(SP_PHASE_MASK);
    const __m256i lastLane = _mm256_set1_epi32(7);
    const __m256i upper = _mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1);
    const __m256i before = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
    const __m256i firstLane = _mm256_setr_epi32(-1, 0, 0, 0, 0, 0, 0, 0);
    const __m256 gain = _mm256_set1_ps(amp);
    const __m256 vdepth = _mm256_set1_ps(depth);
    const __m256 vcar = _mm256_set1_ps(carFreq);
    const __m256 vpf = _mm256_set1_ps(pf);
    const __m256 low = _mm256_set1_ps(-2147483648.0f);
    const __m256 high = _mm256_set1_ps(2147483648.0f);
    const __m256i lastPair = last_pair(v->entries, v->wrap);
    __m256 notFinite = _mm256_setzero_ps();
    int32_t mod = *modPhase;
    int32_t car = *carPhase;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i mps = lanes8(mod & SP_PHASE_MASK, modStep);
        const __m256 m = lerp8(v->entries, v, lastPair, mps);
        const __m256 carStep = _mm256_mul_ps(_mm256_add_ps(vcar, _mm256_mul_ps(vdepth, m)), vpf);
        /* truncated_step: the conversion in range, 0 outside it and for NaN */
        const __m256i steps = _mm256_and_si256(
            _mm256_cvttps_epi32(carStep),
            _mm256_castps_si256(_mm256_and_ps(_mm256_cmp_ps(carStep, low, _CMP_GT_OQ), _mm256_cmp_ps(carStep, high, _CMP_LT_OQ))));
        __m256i sums, cps;
        __m256 y;
        /* running sums within each half, then the lower half's total into the upper */
        sums = _mm256_add_epi32(steps, _mm256_slli_si256(steps, 4));
        sums = _mm256_add_epi32(sums, _mm256_slli_si256(sums, 8));
        sums = _mm256_add_epi32(sums, _mm256_and_si256(_mm256_permutevar8x32_epi32(sums, _mm256_set1_epi32(3)), upper));
        /* each lane's phase: the sum of the steps before it */
        cps = _mm256_andnot_si256(firstLane, _mm256_permutevar8x32_epi32(sums, before));
        cps = _mm256_and_si256(_mm256_add_epi32(_mm256_set1_epi32(car), cps), cycle);
        /* as stored by the last step: its reduced phase plus its step */
        car = phase_add(_mm256_cvtsi256_si32(_mm256_permutevar8x32_epi32(cps, lastLane)),
                        _mm256_cvtsi256_si32(_mm256_permutevar8x32_epi32(steps, lastLane)));
        mod = phase_add(_mm256_cvtsi256_si32(_mm256_permutevar8x32_epi32(mps, lastLane)), modStep);
        y = _mm256_mul_ps(gain, lerp8(v->entries, v, lastPair, cps));
        _mm256_storeu_ps(out + i, y);
        notFinite = _mm256_or_ps(notFinite, sp_not_finite8(y));
    }
    *modPhase = mod;
    *carPhase = car;
    *bad = _mm256_movemask_ps(notFinite) != 0;
    return i;
}
#endif

int sp_fosc_compute_block(sp_data* sp, sp_fosc* p, const float* in, float* out, int n)
{
    table_view v;
    float pf, amp, modFreq, carFreq, depth;
    int32_t modStep;
    int32_t modPhase;
    int32_t carPhase;
    (void)sp;
    (void)in;
    if (n <= 0) return 1;
    if (table_empty(p->table)) {
        silence(out, n);
        return 1;
    }
    v = view_of(p->table);
    pf = p->table->phaseFactor;
    amp = p->amp;
    modFreq = p->freq * p->modulator;
    carFreq = p->freq * p->carrier;
    depth = p->index * modFreq;
    modStep = truncated_step(modFreq * pf);
    modPhase = p->mod_phase;
    carPhase = p->car_phase;
    if (v.full) {
        const float* tab = v.entries;
        int bad = 0;
        int i = 0;
#if defined(SP_SIMD_AVX2)
        if (sp_simd_avx2())
            i = fosc_run_avx2(&v, amp, depth, carFreq, pf, modStep, &modPhase, &carPhase, out, n, &bad);
        else
#endif
#if defined(__SSE2__)
        {
            /* Four samples at a time: the modulator's phases and values as four lanes, the
               carrier's steps from them as four lanes and its phases as their running sums (the
               24-bit phase reduced after the sums is the phase reduced after every step). */
            const __m128i cycle = _mm_set1_epi32(SP_PHASE_MASK);
            const __m128i fracMask = _mm_set1_epi32((int32_t)v.mask);
            const __m128i shift = _mm_cvtsi32_si128((int32_t)v.bits);
            const uint32_t ms = (uint32_t)modStep;
            const __m128i modOffsets = _mm_set_epi32((int32_t)(ms * 3u), (int32_t)(ms * 2u), (int32_t)ms, 0);
            const __m128 scale = _mm_set1_ps(v.scale);
            const __m128 gain = _mm_set1_ps(amp);
            const __m128 vdepth = _mm_set1_ps(depth);
            const __m128 vcar = _mm_set1_ps(carFreq);
            const __m128 vpf = _mm_set1_ps(pf);
            const __m128 low = _mm_set1_ps(-2147483648.0f);
            const __m128 high = _mm_set1_ps(2147483648.0f);
            __m128 notFinite = _mm_setzero_ps();
            for (; i + 4 <= n; i += 4) {
                const __m128i mps = _mm_and_si128(_mm_add_epi32(_mm_set1_epi32(modPhase & SP_PHASE_MASK), modOffsets), cycle);
                __m128 m, carStep, c, y;
                __m128i steps, sums, cps;
                m = fosc_lerp4(tab, v.wrap, _mm_srl_epi32(mps, shift),
                               _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(mps, fracMask)), scale));
                carStep = _mm_mul_ps(_mm_add_ps(vcar, _mm_mul_ps(vdepth, m)), vpf);
                /* truncated_step: the conversion in range, 0 outside it and for NaN */
                steps = _mm_and_si128(_mm_cvttps_epi32(carStep),
                                      _mm_castps_si128(_mm_and_ps(_mm_cmpgt_ps(carStep, low), _mm_cmplt_ps(carStep, high))));
                sums = _mm_add_epi32(steps, _mm_slli_si128(steps, 4));
                sums = _mm_add_epi32(sums, _mm_slli_si128(sums, 8)); /* s0, s0+s1, s0+s1+s2, all four */
                cps = _mm_and_si128(_mm_add_epi32(_mm_set1_epi32(carPhase), _mm_slli_si128(sums, 4)), cycle);
                /* as stored by the last step: its reduced phase plus its step */
                carPhase = phase_add(_mm_cvtsi128_si32(_mm_shuffle_epi32(cps, 0xff)), _mm_cvtsi128_si32(_mm_shuffle_epi32(steps, 0xff)));
                modPhase = phase_add(_mm_cvtsi128_si32(_mm_shuffle_epi32(mps, 0xff)), modStep);
                c = fosc_lerp4(tab, v.wrap, _mm_srl_epi32(cps, shift),
                               _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(cps, fracMask)), scale));
                y = _mm_mul_ps(gain, c);
                _mm_storeu_ps(out + i, y);
                notFinite = _mm_or_ps(notFinite, sp_not_finite4(y));
            }
            bad = _mm_movemask_ps(notFinite) != 0;
        }
#endif
        for (; i < n; ++i) {
            const uint32_t mp = (uint32_t)(modPhase & SP_PHASE_MASK);
            const uint32_t cp = (uint32_t)(carPhase & SP_PHASE_MASK);
            const uint32_t mi = mp >> v.bits;
            const uint32_t ci = cp >> v.bits;
            const float mf = (float)(mp & v.mask) * v.scale;
            const float cf = (float)(cp & v.mask) * v.scale;
            const float m0 = tab[mi];
            const float c0 = tab[ci];
            const float m = m0 + (tab[(mi + 1) & v.wrap] - m0) * mf;
            const float c = c0 + (tab[(ci + 1) & v.wrap] - c0) * cf;
            const float y = amp * c;
            const float carStep = (carFreq + depth * m) * pf;
            out[i] = y;
            bad |= !isfinite(y);
            modPhase = phase_add((int32_t)mp, modStep);
            /* truncated_step: in range it is the conversion itself */
            carPhase = phase_add((int32_t)cp, carStep > -2147483648.0f && carStep < 2147483648.0f ? (int32_t)carStep : 0);
        }
        if (!bad) {
            p->mod_phase = modPhase;
            p->car_phase = carPhase;
            return 1;
        }
        modPhase = p->mod_phase;
        carPhase = p->car_phase;
    }
    for (int i = 0; i < n; ++i) {
        const int32_t mp = modPhase & SP_PHASE_MASK;
        const int32_t cp = carPhase & SP_PHASE_MASK;
        const float m = view_read(&v, mp);
        const float c = view_read(&v, cp);
        const float y = amp * c;
        if (isfinite(y)) {
            const float deviation = depth * m;
            out[i] = y;
            modPhase = phase_add(mp, modStep);
            carPhase = phase_add(cp, truncated_step((carFreq + deviation) * pf));
        } else {
            out[i] = 0.0f;
        }
    }
    p->mod_phase = modPhase;
    p->car_phase = carPhase;
    return 1;
}

#if defined(SP_SIMD_AVX2)
/* The closed form of sp_gbuzz's block over a full table from a reduced phase, eight samples at a
   time while eight remain; eight samples with a denominator near 0 (each repeating the one
   before) go one at a time. Returns the samples written, with the phase and the last output after
   them and whether one is not finite. */
static SP_AVX2 int gbuzz_run_avx2(const float* tab, uint32_t bits, int32_t wrap, int32_t k, int32_t harmonics, float r,
                                  float twoRatio, float ratioSqPlusOne, float ratioPowN, float ratioPowN1, float gain,
                                  int32_t step, int32_t* phase, float* last, float* out, int n, int* bad)
{
    const __m128i shift = _mm_cvtsi32_si128((int32_t)bits);
    const __m256i vwrap = _mm256_set1_epi32(wrap);
    const __m256i cycle = _mm256_set1_epi32(SP_PHASE_MASK);
    const __m256i step8 = _mm256_set1_epi32((int32_t)((uint32_t)step * 8u));
    /* the harmonics' multipliers in 32 bits: their products keep the low bits that the mask reads */
    const __m256i h0 = _mm256_set1_epi32(k);
    const __m256i h1 = _mm256_set1_epi32((int32_t)((uint32_t)k - 1u));
    const __m256i h2 = _mm256_set1_epi32((int32_t)((uint32_t)k + (uint32_t)harmonics));
    const __m256i h3 = _mm256_set1_epi32((int32_t)((uint32_t)k + (uint32_t)harmonics - 1u));
    const __m256 vr = _mm256_set1_ps(r);
    const __m256 vtwo = _mm256_set1_ps(twoRatio);
    const __m256 vsq = _mm256_set1_ps(ratioSqPlusOne);
    const __m256 vpn = _mm256_set1_ps(ratioPowN);
    const __m256 vpn1 = _mm256_set1_ps(ratioPowN1);
    const __m256 vgain = _mm256_set1_ps(gain);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 threshold = _mm256_set1_ps(0.0002f);
    __m256 notFinite = _mm256_setzero_ps();
    __m256i lanes = lanes8(*phase, step);
    float held = *last;
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i i = _mm256_srl_epi32(lanes, shift);
        const __m256 denominator = _mm256_sub_ps(vsq, _mm256_mul_ps(vtwo, _mm256_i32gather_ps(tab, i, 4)));
        const __m256 open = _mm256_cmp_ps(_mm256_and_ps(denominator, magnitude), threshold, _CMP_GT_OQ);
        __m256 y;
        if (_mm256_movemask_ps(open) == 0xff) {
#define GBUZZ_T8(h) _mm256_i32gather_ps(tab, _mm256_and_si256(_mm256_mullo_epi32(h, i), vwrap), 4)
            const __m256 numerator = _mm256_add_ps(
                _mm256_sub_ps(_mm256_sub_ps(GBUZZ_T8(h0), _mm256_mul_ps(vr, GBUZZ_T8(h1))), _mm256_mul_ps(vpn, GBUZZ_T8(h2))),
                _mm256_mul_ps(vpn1, GBUZZ_T8(h3)));
#undef GBUZZ_T8
            y = _mm256_mul_ps(vgain, _mm256_div_ps(numerator, denominator));
            _mm256_storeu_ps(out + x, y);
            held = _mm256_cvtss_f32(_mm256_permutevar8x32_ps(y, _mm256_set1_epi32(7)));
        } else {
            int32_t at[8];
            _mm256_storeu_si256((__m256i*)at, i);
            for (int j = 0; j < 8; ++j) {
                const float d = ratioSqPlusOne - twoRatio * tab[at[j]];
                if (fabsf(d) > 0.0002f) {
                    const float numerator =
                        gbuzz_numerator(tab, wrap, at[j], k, harmonics, r, ratioPowN, ratioPowN1);
                    held = gain * (numerator / d);
                }
                out[x + j] = held;
            }
            y = _mm256_loadu_ps(out + x);
        }
        notFinite = _mm256_or_ps(notFinite, sp_not_finite8(y));
        lanes = _mm256_and_si256(_mm256_add_epi32(lanes, step8), cycle);
    }
    *phase = _mm_cvtsi128_si32(_mm256_castsi256_si128(lanes));
    *last = held;
    *bad = _mm256_movemask_ps(notFinite) != 0;
    return x;
}
#endif

int sp_gbuzz_compute_block(sp_data* sp, sp_gbuzz* p, const float* in, float* out, int n)
{
    const sp_ftbl* ft = p->table;
    const float r = p->ratio;
    const float h = truncf(p->harmonics);
    const float* tab;
    int64_t wrap;
    int harmonics;
    float twoRatio, ratioSqPlusOne, ratioPowN, ratioPowN1, norm, gain, last;
    int64_t k;
    int32_t phase;
    int32_t step;
    int played = 0;
    (void)sp;
    (void)in;
    if (n <= 0) return 1;
    if (table_empty(ft)) {
        silence(out, n);
        return 1;
    }
    wrap = (int64_t)ft->size - 1;
    tab = ft->table;
    harmonics = (h > -32767.0f && h < 32767.0f) ? abs(sp_trunc_i32(h)) : 32767;
    if (harmonics < 1) harmonics = 1;
    if (r != p->cached_ratio || harmonics != p->cached_n) {
        const double absR = fabs((double)r);
        twoRatio = 2.0f * r;
        ratioSqPlusOne = r * r + 1.0f;
        ratioPowN = float_power(r, harmonics);
        ratioPowN1 = r * ratioPowN;
        if (absR > 0.999 && absR < 1.001)
            norm = (float)(1.0 / (double)harmonics);
        else
            norm = (float)((1.0 - absR) / (1.0 - fabs((double)ratioPowN)));
    } else {
        twoRatio = p->two_ratio;
        ratioSqPlusOne = p->ratio_sq_plus_one;
        ratioPowN = p->ratio_pow_n;
        ratioPowN1 = p->ratio_pow_n1;
        norm = p->norm;
    }
    {
        const float lk = truncf(p->lowest_harmonic);
        k = (lk > -1e6f && lk < 1e6f) ? (int64_t)sp_trunc_i32(lk) : 0;
    }
    gain = p->amp * norm;
    step = truncated_step(p->freq * ft->phaseFactor);
    phase = p->phase;
    last = p->last;
    if (view_of(ft).full && phase_in_cycle(phase)) {
        const uint32_t bits = ft->fractionBits;
        int bad = 0;
        int x = 0;
#if defined(SP_SIMD_AVX2)
        if (sp_simd_avx2())
            x = gbuzz_run_avx2(tab, bits, (int32_t)wrap, (int32_t)k, harmonics, r, twoRatio, ratioSqPlusOne, ratioPowN,
                               ratioPowN1, gain, step, &phase, &last, out, n, &bad);
#endif
        for (; x < n; ++x) {
            const int32_t i = (int32_t)((uint32_t)phase >> bits);
            const float denominator = ratioSqPlusOne - twoRatio * tab[i];
            float y;
            if (fabsf(denominator) > 0.0002f) {
                const float numerator = gbuzz_numerator(tab, wrap, i, k, harmonics, r, ratioPowN, ratioPowN1);
                y = gain * (numerator / denominator);
            } else {
                y = last;
            }
            out[x] = y;
            bad |= !isfinite(y);
            last = y;
            phase = phase_add(phase, step) & SP_PHASE_MASK;
        }
        if (!bad) {
            played = n > 0;
            goto store;
        }
        phase = p->phase;
        last = p->last;
    }
    for (int x = 0; x < n; ++x) {
        const int32_t i = (int32_t)table_index(ft, phase);
        const float denominator = ratioSqPlusOne - twoRatio * tab[i];
        float y;
        if (fabsf(denominator) > 0.0002f) {
            const float numerator = gbuzz_numerator(tab, wrap, i, k, harmonics, r, ratioPowN, ratioPowN1);
            y = gain * (numerator / denominator);
        } else {
            y = last;
        }
        if (isfinite(y)) {
            out[x] = y;
            last = y;
            phase = phase_add(phase, step) & SP_PHASE_MASK;
            played = 1;
        } else {
            out[x] = 0.0f;
        }
    }
store:
    p->phase = phase;
    p->last = last;
    if (played) {
        p->two_ratio = twoRatio;
        p->ratio_sq_plus_one = ratioSqPlusOne;
        p->ratio_pow_n = ratioPowN;
        p->ratio_pow_n1 = ratioPowN1;
        p->norm = norm;
        p->cached_ratio = r;
        p->cached_n = (int16_t)harmonics;
    }
    return 1;
}

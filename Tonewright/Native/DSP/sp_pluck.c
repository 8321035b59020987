#include "Tonewright/Native/DSP/sp_pluck.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Tonewright/Native/DSP/sp_simd.h"
#include "Tonewright/Native/DSP/sp_time.h"

int sp_pluck_create(sp_pluck** p)
{
    *p = (sp_pluck*)calloc(1, sizeof(sp_pluck));
    return 1;
}

int sp_pluck_destroy(sp_pluck** p)
{
    sp_auxdata_free(&(*p)->buf);
    free(*p);
    *p = NULL;
    return 1;
}

static void pluck_reload(sp_data* sp, sp_pluck* p)
{
    float* t = (float*)p->buf.data;
    for (int i = 0; i < p->N; ++i) t[i] = 2.0f * (float)sp_rand(sp) * 4.656612873e-10f - 1.0f;
    p->phase = 0;
}

int sp_pluck_init(sp_data* sp, sp_pluck* p, float freq)
{
    p->N = 0;
    if (!(freq > 0.0f) || !isfinite(freq)) {
        fprintf(stderr, "sp_pluck: frequency %g gives no string length\n", (double)freq);
        return 0;
    }
    uint32_t n = sp_trunc_u32((double)sp->sampleRate / (double)freq);
    if (n < 64u) n = 64u;
    if (n > SP_MAX_BUFFER_SAMPLES) n = SP_MAX_BUFFER_SAMPLES;
    p->amp = 0.5f;
    p->freq = freq;
    p->init_freq = freq;
    p->rate = (float)((double)n * 256.0 + 128.0) / (float)sp->sampleRate;
    p->phase = 0;
    p->idle = 1;
    sp_auxdata_free(&p->buf);
    sp_auxdata_alloc(&p->buf, ((uint64_t)n + 1u) * sizeof(float));
    if (p->buf.data == NULL) return 0;
    p->N = (int)n;
    p->length = (int)n;
    pluck_reload(sp, p);
    return 1;
}

int sp_pluck_compute(sp_data* sp, sp_pluck* p, float* in, float* out)
{
    *out = 0.0f;
    if (p->N < 1 || p->buf.data == NULL) return 1;
    if (*in != 0.0f) {
        p->idle = 0;
        pluck_reload(sp, p);
    }
    if (p->idle) return 1;
    float* t = (float*)p->buf.data;
    const int N = p->N;
    const int i = p->phase >> 8;
    const float f = (float)(p->phase & 255) / 256.0f;
    const float y = p->amp * (t[i] + (t[i + 1] - t[i]) * f);
    *out = isfinite(y) ? y : 0.0f;
    /* At most one pass per sample, never backwards: the phase stays within the table. */
    const int64_t pass = (int64_t)N * 256;
    int64_t inc = sp_trunc_i32((double)(p->freq * p->rate));
    if (inc < 0) inc = 0;
    if (inc > pass) inc = pass;
    int64_t phase = p->phase + inc;
    if (phase >= pass) {
        float x = t[0];
        t[0] = t[N];
        for (int k = 1; k <= N; ++k) {
            x = (x + t[k]) * 0.5f;
            t[k] = x;
        }
        phase -= pass;
    }
    p->phase = (int)phase;
    return 1;
}

/* Powers of two: kPow2[j] = 2^j, kPow2Inv[j] = 2^-j. */
static const float kPow2[65] = {
    0x1p0f,  0x1p1f,  0x1p2f,  0x1p3f,  0x1p4f,  0x1p5f,  0x1p6f,  0x1p7f,  0x1p8f,  0x1p9f,  0x1p10f, 0x1p11f, 0x1p12f,
    0x1p13f, 0x1p14f, 0x1p15f, 0x1p16f, 0x1p17f, 0x1p18f, 0x1p19f, 0x1p20f, 0x1p21f, 0x1p22f, 0x1p23f, 0x1p24f, 0x1p25f,
    0x1p26f, 0x1p27f, 0x1p28f, 0x1p29f, 0x1p30f, 0x1p31f, 0x1p32f, 0x1p33f, 0x1p34f, 0x1p35f, 0x1p36f, 0x1p37f, 0x1p38f,
    0x1p39f, 0x1p40f, 0x1p41f, 0x1p42f, 0x1p43f, 0x1p44f, 0x1p45f, 0x1p46f, 0x1p47f, 0x1p48f, 0x1p49f, 0x1p50f, 0x1p51f,
    0x1p52f, 0x1p53f, 0x1p54f, 0x1p55f, 0x1p56f, 0x1p57f, 0x1p58f, 0x1p59f, 0x1p60f, 0x1p61f, 0x1p62f, 0x1p63f, 0x1p64f};
static const float kPow2Inv[65] = {
    0x1p-0f,  0x1p-1f,  0x1p-2f,  0x1p-3f,  0x1p-4f,  0x1p-5f,  0x1p-6f,  0x1p-7f,  0x1p-8f,  0x1p-9f,  0x1p-10f,
    0x1p-11f, 0x1p-12f, 0x1p-13f, 0x1p-14f, 0x1p-15f, 0x1p-16f, 0x1p-17f, 0x1p-18f, 0x1p-19f, 0x1p-20f, 0x1p-21f,
    0x1p-22f, 0x1p-23f, 0x1p-24f, 0x1p-25f, 0x1p-26f, 0x1p-27f, 0x1p-28f, 0x1p-29f, 0x1p-30f, 0x1p-31f, 0x1p-32f,
    0x1p-33f, 0x1p-34f, 0x1p-35f, 0x1p-36f, 0x1p-37f, 0x1p-38f, 0x1p-39f, 0x1p-40f, 0x1p-41f, 0x1p-42f, 0x1p-43f,
    0x1p-44f, 0x1p-45f, 0x1p-46f, 0x1p-47f, 0x1p-48f, 0x1p-49f, 0x1p-50f, 0x1p-51f, 0x1p-52f, 0x1p-53f, 0x1p-54f,
    0x1p-55f, 0x1p-56f, 0x1p-57f, 0x1p-58f, 0x1p-59f, 0x1p-60f, 0x1p-61f, 0x1p-62f, 0x1p-63f, 0x1p-64f};

/* The pass's smoothing, x = (x + t[k]) / 2 for k = 1 ... N, with one addition per entry on the
   dependent chain: within a window of up to 64 entries, W_j = W_(j-1) + t[k] * 2^j is the sum
   x + t[k] scaled by 2^j, exactly (the table's entries lie in -1 ... 1, so nothing overflows, and
   a subnormal sum of two floats is exact), and x is W_j * 2^-(j+1). Halving rounds only where the
   result is below the normal range; a window that reaches there goes again entry by entry. */
static void pluck_smooth(float* t, int N)
{
    float x = t[0];
    t[0] = t[N];
    float kept[64];
    for (int b = 1; b <= N; b += 64) {
        const int m = N - b + 1 < 64 ? N - b + 1 : 64;
        float* w = t + b;
        float sum = x;
        int tiny = 0;
        if (m == 64)
            memcpy(kept, w, sizeof kept);
        else
            memcpy(kept, w, (size_t)m * sizeof(float));
        for (int j = 0; j < m; ++j) {
            const float e = w[j];
            sum += e * kPow2[j];
            const float v = sum * kPow2Inv[j + 1];
            tiny |= !(fabsf(v) >= 0x1p-120f);
            w[j] = v;
        }
        if (tiny) {
            for (int j = 0; j < m; ++j) {
                x = (x + kept[j]) * 0.5f;
                w[j] = x;
            }
        } else {
            x = w[m - 1];
        }
    }
}

/* The fraction of each phase's low byte, (float)k / 256 (exact). */
#define PLUCK_F4(k) (k) / 256.0f, (k + 1) / 256.0f, (k + 2) / 256.0f, (k + 3) / 256.0f
#define PLUCK_F16(k) PLUCK_F4(k), PLUCK_F4(k + 4), PLUCK_F4(k + 8), PLUCK_F4(k + 12)
#define PLUCK_F64(k) PLUCK_F16(k), PLUCK_F16(k + 16), PLUCK_F16(k + 32), PLUCK_F16(k + 48)
static const float kFractions[256] = {PLUCK_F64(0), PLUCK_F64(64), PLUCK_F64(128), PLUCK_F64(192)};

#if defined(SP_SIMD_AVX2)
/* Eight outputs per pass of a stretch that completes no pass, phases phase + j * inc, from the
   table t[0 .. N]; returns the outputs written. */
static SP_AVX2 int pluck_read_avx2(const float* t, int N, int32_t phase, int32_t inc, float amp, float* out, int m)
{
    const __m256i lanes = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(inc));
    const __m256 vamp = _mm256_set1_ps(amp);
    int j = 0;
    for (; j + 8 <= m; j += 8) {
        const int32_t first = phase + j * inc;
        const __m256i ph = _mm256_add_epi32(_mm256_set1_epi32(first), lanes);
        const __m256i k = _mm256_srai_epi32(ph, 8);
        const __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(ph, _mm256_set1_epi32(255))),
                                       _mm256_set1_ps(1.0f / 256.0f));
        __m256 a, b;
        const int k0 = first >> 8;
        if ((((first & 255) + 7 * inc) >> 8) <= 7 && k0 + 8 <= N) {
            /* the eight entries read lie within eight from the first (a step of at most about one
               entry, the usual case): two loads and a permutation each instead of gathers */
            const __m256i at = _mm256_sub_epi32(k, _mm256_set1_epi32(k0));
            a = _mm256_permutevar8x32_ps(_mm256_loadu_ps(t + k0), at);
            b = _mm256_permutevar8x32_ps(_mm256_loadu_ps(t + k0 + 1), at);
        } else {
            a = _mm256_i32gather_ps(t, k, 4);
            b = _mm256_i32gather_ps(t + 1, k, 4);
        }
        const __m256 y = _mm256_mul_ps(vamp, _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), f)));
        _mm256_storeu_ps(out + j, sp_keep_finite8(y));
    }
    return j;
}
#endif

/* n samples without a trigger. */
static void pluck_run(sp_pluck* p, float* out, int n)
{
    if (p->idle) {
        memset(out, 0, (size_t)n * sizeof(float));
        return;
    }
    float* t = (float*)p->buf.data;
    const int N = p->N;
    const int32_t pass = N * 256;
    int32_t inc = sp_trunc_i32((double)(p->freq * p->rate));
    if (inc < 0) inc = 0;
    if (inc > pass) inc = pass;
    const float amp = p->amp;
    int32_t phase = p->phase;
    int i = 0;
    while (i < n) {
        /* The samples up to the one after which the phase completes the pass. */
        int m = n - i;
        if (inc > 0) {
            const int32_t steps = (pass - phase + inc - 1) / inc;
            if (steps < m) m = steps;
        }
        int j = 0;
#if defined(SP_SIMD_AVX2)
        if (m >= 8 && sp_simd_avx2()) j = pluck_read_avx2(t, N, phase, inc, amp, out + i, m);
#endif
        for (; j < m; ++j) {
            const int32_t ph = phase + j * inc;
            const int k = ph >> 8;
            const float f = kFractions[ph & 255];
            const float y = amp * (t[k] + (t[k + 1] - t[k]) * f);
            out[i + j] = isfinite(y) ? y : 0.0f;
        }
        phase += m * inc;
        i += m;
        if (phase >= pass) {
            pluck_smooth(t, N);
            phase -= pass;
        }
    }
    p->phase = phase;
}

int sp_pluck_compute_block(sp_data* sp, sp_pluck* p, const float* in, float* out, int n)
{
    if (p->N < 1 || p->buf.data == NULL) {
        if (n > 0) memset(out, 0, (size_t)n * sizeof(float));
        return 1;
    }
    int i = 0;
    while (i < n) {
        if (in != NULL && in[i] != 0.0f) {
            float trigger = in[i];
            sp_pluck_compute(sp, p, &trigger, &out[i]);
            ++i;
            continue;
        }
        int m = 1;
        if (in == NULL)
            m = n - i;
        else
            while (i + m < n && in[i + m] == 0.0f) ++m;
        pluck_run(p, out + i, m);
        i += m;
    }
    return 1;
}

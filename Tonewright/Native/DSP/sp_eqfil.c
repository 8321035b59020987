#include "Tonewright/Native/DSP/sp_eqfil.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_lingroup_run.h"
#include "Tonewright/Native/DSP/sp_math.h"
#include "Tonewright/Native/DSP/sp_simd.h"

int sp_eqfil_create(sp_eqfil** p)
{
    *p = (sp_eqfil*)malloc(sizeof(sp_eqfil));
    return 1;
}

int sp_eqfil_destroy(sp_eqfil** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_eqfil_init(sp_data* sp, sp_eqfil* p)
{
    p->freq = 1000;
    p->bw = 125;
    p->gain = 2;
    p->z1 = p->z2 = 0;
    p->sr = (float)sp->sampleRate;
    p->last_freq = 1000;
    p->last_bw = 125;
    p->c = (float)tan(SP_PI * 125.0 / (double)p->sr);
    p->d = (float)cos(SP_TWO_PI * 1000.0 / (double)p->sr);
    sp_lingroup_clear(&p->terms);
    return 1;
}

static void update(sp_data* sp, sp_eqfil* p)
{
    if (p->bw != p->last_bw || p->freq != p->last_freq) {
        const double sr = (double)sp->sampleRate;
        p->last_bw = p->bw;
        p->last_freq = p->freq;
        p->d = (float)cos(SP_TWO_PI * (double)p->freq / sr);
        const float bw = p->bw < SP_EQFIL_MIN_BW ? SP_EQFIL_MIN_BW : p->bw;
        p->c = (float)tan(SP_PI * (double)bw / sr);
    }
}

/* The coefficients of one sample, in double: a and d·(1 + a) formed in single precision. */
typedef struct eqfil_coefficients {
    double a, da, gain;
} eqfil_coefficients;

static eqfil_coefficients coefficients(const sp_eqfil* p)
{
    const float a = (1.0f - p->c) / (1.0f + p->c);
    eqfil_coefficients k;
    k.a = a;
    k.da = p->d * (1.0f + a);
    k.gain = p->gain;
    return k;
}

/* One sample: the output, and the state (z1, z2) after it in next (which may be s). */
static inline double eqfil_sample(const eqfil_coefficients* k, const double s[3], double x, double next[3],
                                  double* largest)
{
    const double w = x + k->da * s[0] - k->a * s[1];
    const double y = k->a * w - k->da * s[0] + s[1];
    const double boost = k->gain * (x - y);
    next[1] = s[0];
    next[0] = w;
    next[2] = 0.0;
    *largest = fmax(fmax(fabs(w), fabs(y)), fmax(fabs(y + x), fabs(boost)));
    return 0.5 * (y + x + boost);
}

static double eqfil_step(const void* coefficients, const double s[3], double x, double next[3])
{
    double largest;
    return eqfil_sample((const eqfil_coefficients*)coefficients, s, x, next, &largest);
}

/* Samples from .. to - 1 one at a time: a sample that is not finite, or one of whose terms leaves
   the range of a float (where the recursion in single precision overflowed), is written as 0 and
   leaves the state as it was. Returns whether some sample was kept. */
static int eqfil_serial(const eqfil_coefficients* k, const double* x, float* out, int from, int to, double s[3])
{
    int kept = 0;
    for (int i = from; i < to; ++i) {
        double next[3], largest;
        const float o = (float)eqfil_sample(k, s, x[i], next, &largest);
        if (isfinite(o) && largest <= FLT_MAX) {
            s[0] = next[0], s[1] = next[1];
            out[i] = o;
            kept = 1;
        } else {
            out[i] = 0.0f;
        }
    }
    return kept;
}

/* What update changes, kept to put back when no sample was kept. */
typedef struct eqfil_tuning {
    float last_freq, last_bw, c, d;
} eqfil_tuning;

static eqfil_tuning tuning(const sp_eqfil* p)
{
    const eqfil_tuning t = {p->last_freq, p->last_bw, p->c, p->d};
    return t;
}

static void restore(sp_eqfil* p, eqfil_tuning t)
{
    p->last_freq = t.last_freq;
    p->last_bw = t.last_bw;
    p->c = t.c;
    p->d = t.d;
}

int sp_eqfil_compute(sp_data* sp, sp_eqfil* p, float* in, float* out)
{
    const eqfil_tuning saved = tuning(p);
    update(sp, p);
    const eqfil_coefficients k = coefficients(p);
    double s[3] = {p->z1, p->z2, 0.0};
    const double x = *in;
    if (eqfil_serial(&k, &x, out, 0, 1, s)) {
        p->z1 = s[0];
        p->z2 = s[1];
    } else {
        restore(p, saved); /* the record as it was before this sample */
    }
    return 1;
}

#define EQFIL_CHUNK 128
/* Groups run only where no term of theirs can leave the range of a float, so that they keep
   exactly the samples the one-sample rule keeps: inputs below EQFIL_LARGEST_GROUP_INPUT and a state
   below EQFIL_LARGEST_GROUP_STATE before each group (over eight samples a term grows at most 4^8
   times, and an input adds at most that much each). */
#define EQFIL_LARGEST_GROUP_INPUT 1e29
#define EQFIL_LARGEST_GROUP_STATE 1e32

/* The inputs go through a copy in double, a chunk at a time (in and out may be the same buffer);
   whole groups of eight when `wide`, the rest one sample at a time. Returns whether some sample
   was kept. */
static inline __attribute__((always_inline)) int eqfil_block(sp_eqfil* p, const eqfil_coefficients* k,
                                                            const float* in, float* out, int n, int wide)
{
    double x[EQFIL_CHUNK];
    double s[3] = {p->z1, p->z2, 0.0};
    int kept = 0;
    for (int at = 0; at < n; at += EQFIL_CHUNK) {
        const int len = n - at < EQFIL_CHUNK ? n - at : EQFIL_CHUNK;
        sp_lingroup_widen(x, in + at, len);
        const int done = wide && fabs(s[0]) <= EQFIL_LARGEST_GROUP_STATE && fabs(s[1]) <= EQFIL_LARGEST_GROUP_STATE
                             ? sp_lingroup_run(&p->terms, x, out + at, len, 1.0, EQFIL_LARGEST_GROUP_INPUT,
                                               EQFIL_LARGEST_GROUP_STATE, s)
                             : 0;
        kept |= done > 0;
        kept |= eqfil_serial(k, x, out + at, done, len, s);
    }
    p->z1 = s[0];
    p->z2 = s[1];
    return kept;
}

static int eqfil_block_baseline(sp_eqfil* p, const eqfil_coefficients* k, const float* in, float* out, int n)
{
    return eqfil_block(p, k, in, out, n, 0);
}

#if defined(SP_SIMD_AVX2)
static SP_AVX2 int eqfil_block_avx2(sp_eqfil* p, const eqfil_coefficients* k, const float* in, float* out, int n)
{
    return eqfil_block(p, k, in, out, n, 1);
}
#endif

/* The record is written back only when some sample was kept. */
int sp_eqfil_compute_block(sp_data* sp, sp_eqfil* p, const float* in, float* out, int n)
{
    if (n <= 0) return 1;
    const eqfil_tuning saved = tuning(p);
    update(sp, p);
    const eqfil_coefficients k = coefficients(p);
    int kept;
#if defined(SP_SIMD_AVX2)
    const double key[3] = {k.a, k.da, k.gain};
    if (sp_simd_avx2() && sp_lingroup_form(&p->terms, key, 3, eqfil_step, &k))
        kept = eqfil_block_avx2(p, &k, in, out, n);
    else
#endif
        kept = eqfil_block_baseline(p, &k, in, out, n);
    if (!kept) restore(p, saved); /* the state was not moved either */
    return 1;
}

/*
 * Three one-pole stages follow one another, with feedback from the third into the first and a
 * cubic term in the second. The parameters are turned into limited rates, for each sample in the
 * single path and once per block in the other. Both paths then do the same arithmetic, and a state
 * that runs away or an output that is not finite resets the stages and gives 0.
 */
#include "Tonewright/Native/DSP/sp_tbvcf.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

int sp_tbvcf_create(sp_tbvcf** p)
{
    *p = (sp_tbvcf*)malloc(sizeof(sp_tbvcf));
    return 1;
}

int sp_tbvcf_destroy(sp_tbvcf** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_tbvcf_init(sp_data* sp, sp_tbvcf* p)
{
    p->freq = 500;
    p->res = 0.8f;
    p->distortion = 2;
    p->asymmetry = 0.5f;
    p->stage1 = p->stage2 = p->stage3 = 0;
    /* The rate is copied here, so a later change in the context needs another init. */
    p->sr = (float)sp->sampleRate;
    p->one_over_sr = 1.0f / p->sr;
    return 1;
}

/* The rates of one run of samples, formed from the parameters and held inside the region where
   the chain is stable. */
typedef struct tbvcf_rates {
    float q1, q, fc, distortion;
} tbvcf_rates;

static tbvcf_rates rates(const sp_tbvcf* p)
{
    tbvcf_rates r;
    /* A negative distortion makes sqrtf return NaN, which spreads through the rates; sound then
       refuses the samples and the output is 0. */
    r.q1 = p->res / (1.0f + sqrtf(p->distortion));
    const float f1 = powf(p->freq * 260.0f / (1.0f + 0.5f * r.q1), 0.58f);
    r.q = r.q1 * f1 * f1 * 0.0005f;
    /* The sample rate cancels out, apart from rounding, leaving f1 / 8. With the values from init
       f1 is about 846 and fc about 106 before the limit. */
    r.fc = f1 * p->one_over_sr * (p->sr / 8.0f);
    if (r.fc > SP_TBVCF_MAX_FC) r.fc = SP_TBVCF_MAX_FC;
    const float lift = p->asymmetry > 1.0f ? 1.0f : (p->asymmetry > 0.0f ? p->asymmetry : 0.0f);
    /* The limits on q and distortion scale with fc, so they must be formed after fc has been
       capped. */
    const float most_q = SP_TBVCF_MAX_LOOP_GAIN * (1.0f + lift) * r.fc;
    if (r.q > most_q) r.q = most_q;
    const float most_distortion = SP_TBVCF_MAX_DISTORTION_RATE * r.fc;
    r.distortion = p->distortion > most_distortion ? most_distortion : p->distortion;
    return r;
}

/* The input as the chain takes it: within full scale (NaN passes, and clears the state). */
static float drive(float x)
{
    return x > SP_TBVCF_MAX_INPUT ? SP_TBVCF_MAX_INPUT : (x < -SP_TBVCF_MAX_INPUT ? -SP_TBVCF_MAX_INPUT : x);
}

/* Whether a new state and its output can be taken. */
static int sound(float s1, float s2, float s3, float out)
{
    /* NaN fails these comparisons, so a NaN state is refused along with one that is too large. */
    return fabsf(s1) <= SP_TBVCF_RUNAWAY && fabsf(s2) <= SP_TBVCF_RUNAWAY && fabsf(s3) <= SP_TBVCF_RUNAWAY &&
           isfinite(out);
}

static int tbvcf_compute_unguarded(sp_data* sp, sp_tbvcf* p, float* in, float* out)
{
    (void)sp;
    const float ih = 0.001f;
    const tbvcf_rates r = rates(p);
    const float s3 = p->stage3;
    /* For a strongly negative s3 and a positive asymmetry the exponential grows and the feedback
       fades; for a large positive s3 the divisor nears 1 and the feedback acts in full. */
    const float fdbk = r.q * s3 / (1.0f + expf(-3.0f * s3) * p->asymmetry);
    p->stage1 += ih * ((drive(*in) - p->stage1) * r.fc - fdbk);
    /* Comes to -2 * s3, so s3 = 0.5 gives a cube of -1. s3 is the value from before this sample,
       while stages 2 and 3 take the new value of the stage before them. */
    const float d = -0.1f * s3 * 20.0f;
    p->stage2 += ih * ((p->stage1 - p->stage2) * r.fc + 100.0f * r.distortion * (d * d * d + p->stage2));
    p->stage3 += ih * ((p->stage2 - p->stage3) * r.fc);
    *out = (p->stage3 * r.fc / 1000.0f) * (1.0f + r.q1) * 3.2f;
    return 1;
}

int sp_tbvcf_compute(sp_data* sp, sp_tbvcf* p, float* in, float* out)
{
    const int result = tbvcf_compute_unguarded(sp, p, in, out);
    if (!sound(p->stage1, p->stage2, p->stage3, *out)) {
        p->stage1 = p->stage2 = p->stage3 = 0;
        *out = 0.0f;
    }
    return result;
}

/* The parameters are fixed within a block, so the rates are formed once. */
int sp_tbvcf_compute_block(sp_data* sp, sp_tbvcf* p, const float* in, float* out, int n)
{
    (void)sp;
    const float ih = 0.001f;
    const tbvcf_rates r = rates(p);
    const float q1 = r.q1, q = r.q, fc = r.fc, distortion = r.distortion;
    const float asymmetry = p->asymmetry;
    float stage1 = p->stage1, stage2 = p->stage2, stage3 = p->stage3;
    for (int i = 0; i < n; ++i) {
        const float s3 = stage3;
        const float fdbk = q * s3 / (1.0f + expf(-3.0f * s3) * asymmetry);
        /* The new states stay in temporaries until sound accepts them. in[i] is read before out[i]
           is written, so both may be the same buffer. */
        const float n1 = stage1 + ih * ((drive(in[i]) - stage1) * fc - fdbk);
        const float d = -0.1f * s3 * 20.0f;
        const float n2 = stage2 + ih * ((n1 - stage2) * fc + 100.0f * distortion * (d * d * d + stage2));
        const float n3 = stage3 + ih * ((n2 - stage3) * fc);
        const float o = (n3 * fc / 1000.0f) * (1.0f + q1) * 3.2f;
        if (sound(n1, n2, n3, o)) {
            stage1 = n1;
            stage2 = n2;
            stage3 = n3;
            out[i] = o;
        } else {
            stage1 = stage2 = stage3 = 0;
            out[i] = 0.0f;
        }
    }
    p->stage1 = stage1;
    p->stage2 = stage2;
    p->stage3 = stage3;
    return 1;
}

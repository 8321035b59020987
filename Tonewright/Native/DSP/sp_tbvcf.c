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
    p->sr = (float)sp->sampleRate;
    p->one_over_sr = 1.0f / p->sr;
    return 1;
}

static int tbvcf_compute_unguarded(sp_data* sp, sp_tbvcf* p, float* in, float* out)
{
    (void)sp;
    const float ih = 0.001f;
    const float q1 = p->res / (1.0f + sqrtf(p->distortion));
    const float f1 = powf(p->freq * 260.0f / (1.0f + 0.5f * q1), 0.58f);
    const float q = q1 * f1 * f1 * 0.0005f;
    const float fc = f1 * p->one_over_sr * (p->sr / 8.0f);
    const float s3 = p->stage3;
    const float fdbk = q * s3 / (1.0f + expf(-3.0f * s3) * p->asymmetry);
    p->stage1 += ih * ((*in - p->stage1) * fc - fdbk);
    const float d = -0.1f * s3 * 20.0f;
    p->stage2 += ih * ((p->stage1 - p->stage2) * fc + 100.0f * p->distortion * (d * d * d + p->stage2));
    p->stage3 += ih * ((p->stage2 - p->stage3) * fc);
    *out = (p->stage3 * fc / 1000.0f) * (1.0f + q1) * 3.2f;
    return 1;
}

int sp_tbvcf_compute(sp_data* sp, sp_tbvcf* p, float* in, float* out)
{
    const sp_tbvcf saved = *p;
    const int result = tbvcf_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* The parameters are fixed within a block, so q1, f1, q and fc are formed once. A sample that is
   not finite is written as 0 and leaves the state as it was. */
int sp_tbvcf_compute_block(sp_data* sp, sp_tbvcf* p, const float* in, float* out, int n)
{
    (void)sp;
    const float ih = 0.001f;
    const float q1 = p->res / (1.0f + sqrtf(p->distortion));
    const float f1 = powf(p->freq * 260.0f / (1.0f + 0.5f * q1), 0.58f);
    const float q = q1 * f1 * f1 * 0.0005f;
    const float fc = f1 * p->one_over_sr * (p->sr / 8.0f);
    const float asymmetry = p->asymmetry;
    const float distortion = p->distortion;
    float stage1 = p->stage1, stage2 = p->stage2, stage3 = p->stage3;
    for (int i = 0; i < n; ++i) {
        const float s3 = stage3;
        const float fdbk = q * s3 / (1.0f + expf(-3.0f * s3) * asymmetry);
        const float n1 = stage1 + ih * ((in[i] - stage1) * fc - fdbk);
        const float d = -0.1f * s3 * 20.0f;
        const float n2 = stage2 + ih * ((n1 - stage2) * fc + 100.0f * distortion * (d * d * d + stage2));
        const float n3 = stage3 + ih * ((n2 - stage3) * fc);
        const float o = (n3 * fc / 1000.0f) * (1.0f + q1) * 3.2f;
        if (isfinite(o)) {
            stage1 = n1;
            stage2 = n2;
            stage3 = n3;
            out[i] = o;
        } else {
            out[i] = 0.0f;
        }
    }
    p->stage1 = stage1;
    p->stage2 = stage2;
    p->stage3 = stage3;
    return 1;
}

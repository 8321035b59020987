#include "Tonewright/Native/DSP/sp_revsc.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "Tonewright/Native/DSP/sp_math.h"
#include "Tonewright/Native/DSP/sp_time.h"

#define REVSC_FRAC_BITS 28
#define REVSC_FRAC_ONE (1 << REVSC_FRAC_BITS)
#define REVSC_FRAC_MASK (REVSC_FRAC_ONE - 1)

typedef struct revsc_line_params {
    double delay;     /* s */
    double variation; /* s */
    double frequency; /* Hz of the random segments */
    double seed;
} revsc_line_params;

static const revsc_line_params revsc_params[8] = {
    {2473.0 / 44100.0, 0.0010, 3.100, 1966.0},  {2767.0 / 44100.0, 0.0011, 3.500, 29491.0},
    {3217.0 / 44100.0, 0.0017, 1.110, 22937.0}, {3557.0 / 44100.0, 0.0006, 3.973, 9830.0},
    {3907.0 / 44100.0, 0.0010, 2.341, 20643.0}, {4127.0 / 44100.0, 0.0011, 1.897, 22937.0},
    {2143.0 / 44100.0, 0.0017, 0.891, 29491.0}, {1933.0 / 44100.0, 0.0006, 3.221, 14417.0},
};

static int revsc_buffer_size(int n, double sr)
{
    const revsc_line_params* lp = &revsc_params[n];
    return (int)((lp->delay + 1.125 * lp->variation) * sr + 16.5);
}

/* Draws the next random delay of line n and sets the read step that glides to it over the
   segment. */
static void revsc_next_segment(const sp_revsc* p, sp_revsc_line* l, int n)
{
    const revsc_line_params* lp = &revsc_params[n];
    const double sr = (double)p->sample_rate;
    const uint32_t u = ((uint32_t)l->seed * 15625u + 1u) & 0xFFFFu;
    l->seed = u >= 0x8000u ? (int)u - 65536 : (int)u;
    l->segment_left = (int)(sr / lp->frequency + 0.5);
    if (l->segment_left < 1) l->segment_left = 1;
    double prev = (double)l->write_pos - ((double)l->read_pos + (double)l->read_frac * (1.0 / REVSC_FRAC_ONE));
    while (prev < 0.0) prev += (double)l->buffer_size;
    const double next = lp->delay + lp->variation * (double)l->seed / 32768.0 * (double)p->variation_scale;
    const double step = ((prev / sr - next) / (double)l->segment_left * sr + 1.0) * (double)REVSC_FRAC_ONE + 0.5;
    l->read_step = (int)step;
}

int sp_revsc_create(sp_revsc** p)
{
    *p = (sp_revsc*)calloc(1, sizeof(sp_revsc));
    return 1;
}

int sp_revsc_destroy(sp_revsc** p)
{
    sp_auxdata_free(&(*p)->aux);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_revsc_init(sp_data* sp, sp_revsc* p)
{
    const double sr = (double)sp->sampleRate;
    p->ready = 0;
    p->feedback = 0.97f;
    p->cutoff_freq = 10000.0f;
    p->variation_scale = 1.0f;
    p->sample_rate = (float)sp->sampleRate;
    p->damping_coef = 0.0f;
    p->last_cutoff_freq = 0.0f;
    p->feedback_used = 0.97f;
    if (sp->sampleRate < 1 || sp->sampleRate > 10000000) return 0;

    int total = 0;
    for (int n = 0; n < 8; ++n) total += revsc_buffer_size(n, sr);
    if ((unsigned)total > SP_MAX_BUFFER_SAMPLES) return 0;
    sp_auxdata_free(&p->aux);
    sp_auxdata_alloc(&p->aux, (uint64_t)total * sizeof(float));
    if (p->aux.data == NULL) return 0;

    float* buffer = (float*)p->aux.data;
    for (int n = 0; n < 8; ++n) {
        const revsc_line_params* lp = &revsc_params[n];
        sp_revsc_line* l = &p->lines[n];
        l->buffer_size = revsc_buffer_size(n, sr);
        l->buffer = buffer;
        buffer += l->buffer_size;
        l->write_pos = 0;
        l->seed = (int)(lp->seed + 0.5);
        /* In double precision: the start position in single precision moves the read points by
           up to 1e-4 samples, which shows in the output at about 1e-5. */
        const double r = (double)l->buffer_size -
                         (lp->delay + lp->variation * (double)l->seed / 32768.0 * (double)p->variation_scale) * sr;
        l->read_pos = (int)r;
        l->read_frac = (int)((r - (double)l->read_pos) * (double)REVSC_FRAC_ONE + 0.5);
        revsc_next_segment(p, l, n);
        l->lp_state = 0.0f;
        memset(l->buffer, 0, (size_t)l->buffer_size * sizeof(float));
    }
    p->ready = 1;
    return 1;
}

static inline float revsc_at(const sp_revsc_line* l, int i)
{
    if (i < 0) i += l->buffer_size;
    else if (i >= l->buffer_size) i -= l->buffer_size;
    return l->buffer[i];
}

int sp_revsc_compute(sp_data* sp, sp_revsc* p, float* in1, float* in2, float* out1, float* out2)
{
    (void)sp;
    if (p->ready <= 0) return 0;
    if (p->cutoff_freq != p->last_cutoff_freq) {
        p->last_cutoff_freq = p->cutoff_freq;
        const double k = 2.0 - cos(SP_TWO_PI * (double)p->cutoff_freq / (double)p->sample_rate);
        const double coef = k - sqrt(k * k - 1.0);
        if (isfinite(coef)) p->damping_coef = (float)coef;
    }
    float feedback = p->feedback;
    if (isnan(feedback)) feedback = p->feedback_used;
    else if (feedback > 1.0f) feedback = 1.0f;
    else if (feedback < -1.0f) feedback = -1.0f;
    p->feedback_used = feedback;

    float j = 0.0f;
    for (int n = 0; n < 8; ++n) j += p->lines[n].lp_state;
    j *= 0.25f;

    const float damping = p->damping_coef;
    float left = 0.0f;
    float right = 0.0f;
    for (int n = 0; n < 8; ++n) {
        sp_revsc_line* l = &p->lines[n];
        l->buffer[l->write_pos] = j + ((n & 1) ? *in2 : *in1) - l->lp_state;
        if (++l->write_pos >= l->buffer_size) l->write_pos = 0;

        if (l->read_frac >= REVSC_FRAC_ONE) {
            l->read_pos += l->read_frac >> REVSC_FRAC_BITS;
            l->read_frac &= REVSC_FRAC_MASK;
        }
        if (l->read_pos >= l->buffer_size) l->read_pos -= l->buffer_size;

        const float f = (float)l->read_frac * (1.0f / (float)REVSC_FRAC_ONE);
        float a2 = (f * f - 1.0f) * (1.0f / 6.0f);
        float a1 = (f + 1.0f) * 0.5f;
        const float am1 = a1 - 1.0f - a2;
        const float a0 = 3.0f * a2 - f;
        a1 -= 3.0f * a2;
        float xm1, x0, x1, x2;
        if (l->read_pos >= 1 && l->read_pos + 2 < l->buffer_size) {
            const float* x = l->buffer + l->read_pos;
            xm1 = x[-1];
            x0 = x[0];
            x1 = x[1];
            x2 = x[2];
        } else {
            xm1 = revsc_at(l, l->read_pos - 1);
            x0 = l->buffer[l->read_pos];
            x1 = revsc_at(l, l->read_pos + 1);
            x2 = revsc_at(l, l->read_pos + 2);
        }
        float v = ((am1 * xm1 + a0 * x0 + a1 * x1 + a2 * x2) * f + x0) * feedback;

        l->read_frac += l->read_step;

        v = (l->lp_state - v) * damping + v;
        l->lp_state = v;
        if (n & 1) right += v;
        else left += v;

        if (l->segment_left-- <= 1) revsc_next_segment(p, l, n);
    }
    *out1 = 0.35f * left;
    *out2 = 0.35f * right;
    sp_silence_nonfinite(out1);
    sp_silence_nonfinite(out2);
    return 1;
}

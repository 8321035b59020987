#include "Tonewright/Native/DSP/sp_allpass.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_time.h"

static void init_loop(sp_data* sp, sp_allpass* p, float loop_time)
{
    const double samples = (double)((float)sp->sampleRate * loop_time) + 0.5;
    p->reverb_time = 3.5f;
    p->loop_time = loop_time;
    p->coef = 0;
    p->last_reverb_time = 0;
    p->buffer_pos = 0;
    /* A loop shorter than one sample (or not a number) still gets one sample. */
    p->buffer_length = sp_trunc_u32(samples);
    if (p->buffer_length < 1u) p->buffer_length = 1u;
    if (p->buffer_length > SP_MAX_BUFFER_SAMPLES) p->buffer_length = SP_MAX_BUFFER_SAMPLES;
    sp_auxdata_free(&p->buffer);
    sp_auxdata_alloc(&p->buffer, (uint64_t)p->buffer_length * sizeof(float));
}

/* The loop feedback for a fall of 60 dB over reverb_time; floor: comb's coefficient is 0 for
   exponents below -36.8413615. */
static void update_coef(sp_allpass* p, int floor)
{
    if (p->reverb_time == p->last_reverb_time) return;
    p->last_reverb_time = p->reverb_time;
    const double exponent = (double)p->loop_time * -6.9078 / (double)p->reverb_time;
    p->coef = floor && exponent < -36.8413615 ? 0.0f : (float)exp(exponent);
}

static int create_loop(sp_allpass** p)
{
    *p = (sp_allpass*)malloc(sizeof(sp_allpass));
    (*p)->buffer.data = NULL;
    return 1;
}

static int destroy_loop(sp_allpass** p)
{
    sp_auxdata_free(&(*p)->buffer);
    free(*p);
    *p = NULL;
    return 1;
}

static void advance(sp_allpass* p)
{
    if (++p->buffer_pos >= p->buffer_length) p->buffer_pos = 0;
}

int sp_allpass_create(sp_allpass** p)
{
    return create_loop(p);
}

int sp_allpass_destroy(sp_allpass** p)
{
    return destroy_loop(p);
}

int sp_allpass_init(sp_data* sp, sp_allpass* p, float loop_time)
{
    init_loop(sp, p, loop_time);
    return 1;
}

static int allpass_compute_unguarded(sp_data* sp, sp_allpass* p, float* in, float* out)
{
    (void)sp;
    float* buf = (float*)p->buffer.data;
    if (buf == NULL) { /* the buffer could not be had */
        *out = 0.0f;
        return 1;
    }
    update_coef(p, 0);
    const float y = buf[p->buffer_pos];
    const float z = p->coef * y + *in;
    buf[p->buffer_pos] = z;
    *out = y - p->coef * z;
    advance(p);
    return 1;
}

int sp_allpass_compute(sp_data* sp, sp_allpass* p, float* in, float* out)
{
    const int result = allpass_compute_unguarded(sp, p, in, out);
    sp_silence_nonfinite(out);
    return result;
}

int sp_comb_create(sp_comb** p)
{
    return create_loop(p);
}

int sp_comb_destroy(sp_comb** p)
{
    return destroy_loop(p);
}

int sp_comb_init(sp_data* sp, sp_comb* p, float loop_time)
{
    init_loop(sp, p, loop_time);
    return 1;
}

static int comb_compute_unguarded(sp_data* sp, sp_comb* p, float* in, float* out)
{
    (void)sp;
    float* buf = (float*)p->buffer.data;
    if (buf == NULL) {
        *out = 0.0f;
        return 1;
    }
    update_coef(p, 1);
    const float y = buf[p->buffer_pos];
    buf[p->buffer_pos] = p->coef * y + *in;
    *out = y;
    advance(p);
    return 1;
}

int sp_comb_compute(sp_data* sp, sp_comb* p, float* in, float* out)
{
    const int result = comb_compute_unguarded(sp, p, in, out);
    sp_silence_nonfinite(out);
    return result;
}

static void silence(float* out, int n)
{
    for (int i = 0; i < n; ++i) out[i] = 0.0f;
}

/* The block functions walk the loop in runs that end at its wrap point; within a run every
   position is read and written once, so the samples do not depend on each other. comb selects the
   comb's output (the held sample) over the all-pass one; inlined with a constant, so each caller
   gets its own loop. */
static inline void loop_compute_block(sp_allpass* p, const float* in, float* out, int n, int comb)
{
    float* buf = (float*)p->buffer.data;
    if (buf == NULL) {
        silence(out, n);
        return;
    }
    if (n <= 0) return;
    update_coef(p, comb);
    const float coef = p->coef;
    const uint32_t length = p->buffer_length;
    uint32_t pos = p->buffer_pos;
    int i = 0;
    while (i < n) {
        const uint32_t room = length - pos;
        const int run = room < (uint32_t)(n - i) ? (int)room : n - i;
        float* restrict loop = buf + pos;
        const float* x = in + i;
        float* y = out + i;
        for (int j = 0; j < run; ++j) {
            const float held = loop[j];
            const float z = coef * held + x[j];
            loop[j] = z;
            const float v = comb ? held : held - coef * z;
            y[j] = isfinite(v) ? v : 0.0f;
        }
        i += run;
        pos += (uint32_t)run;
        if (pos >= length) pos = 0;
    }
    p->buffer_pos = pos;
}

int sp_allpass_compute_block(sp_data* sp, sp_allpass* p, const float* in, float* out, int n)
{
    (void)sp;
    loop_compute_block(p, in, out, n, 0);
    return 1;
}

int sp_comb_compute_block(sp_data* sp, sp_comb* p, const float* in, float* out, int n)
{
    (void)sp;
    loop_compute_block(p, in, out, n, 1);
    return 1;
}

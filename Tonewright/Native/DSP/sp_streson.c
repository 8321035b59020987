/*
 * Each sample adds the input to the delayed one, averages the sum with the previous sum, passes it
 * through the all-pass and writes it back, scaled by the loop gain. The single and block paths
 * share the tuning, gain and clearing helpers and the state in the record, so calls to them can be
 * mixed. Create must come before init, and init before compute.
 */
#include "Tonewright/Native/DSP/sp_streson.h"
#include <math.h>

#include <stdlib.h>
#include <string.h>

#include "Tonewright/Native/DSP/sp_time.h"

/* The data pointer is set to NULL because init frees the buffer before it allocates, and must not
   find an unset pointer there the first time. */
int sp_streson_create(sp_streson** p)
{
    *p = (sp_streson*)malloc(sizeof(sp_streson));
    (*p)->buffer.data = NULL;
    return 1;
}

int sp_streson_destroy(sp_streson** p)
{
    sp_auxdata_free(&(*p)->buffer);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_streson_init(sp_data* sp, sp_streson* p)
{
    p->freq = 440;
    p->feedback = 0.8f;
    p->lp_state = 0;
    p->ap_state = 0;
    p->write_pos = 0;
    p->read_pos = 0;
    /* One period of 20 Hz, the lowest frequency delay_split lets through: 2205 samples at 44100
       Hz. */
    p->size = sp->sampleRate / 20;
    if (p->size < 1) p->size = 1;
    sp_auxdata_free(&p->buffer);
    sp_auxdata_alloc(&p->buffer, (uint64_t)p->size * sizeof(float));
    return 1;
}

/* The whole delay in samples and the all-pass coefficient of its fraction. */
static int delay_split(sp_data* sp, const sp_streson* p, float* a)
{
    /* 20 Hz up to half the sample rate (a delay of two samples); NaN reads as 20. */
    const float nyquist = 0.5f * (float)sp->sampleRate;
    /* Written as a negated comparison so that NaN, which fails every comparison, takes the 20 Hz
       branch. */
    const float f = !(p->freq >= 20.0f) ? 20.0f : (p->freq > nyquist ? nyquist : p->freq);
    const float tdel = (float)sp->sampleRate / f;
    /* The averaging low-pass delays by half a sample, which is taken off here, and the all-pass
       supplies the rest. At 44100 Hz and 440 Hz tdel is about 100.227, so itdel is 99, frac about
       0.727 and a about 0.158. */
    int itdel = sp_trunc_i32(tdel - 0.5f);
    const float frac = tdel - ((float)itdel + 0.5f);
    *a = (1.0f - frac) / (1.0f + frac);
    /* A delay equal to size is still valid: the read position then wraps onto the write position,
       whose old value is read before it is overwritten. */
    if (itdel > p->size) itdel = p->size;
    return itdel;
}

/* The loop gain in use: at 1 the loop keeps low frequencies for ever, so it is held within
   +-SP_STRESON_MAX_FEEDBACK; NaN acts as 0. */
static float loop_gain(float feedback)
{
    if (feedback > SP_STRESON_MAX_FEEDBACK) return SP_STRESON_MAX_FEEDBACK;
    if (feedback < -SP_STRESON_MAX_FEEDBACK) return -SP_STRESON_MAX_FEEDBACK;
    return feedback == feedback ? feedback : 0.0f;
}

/* Silence in the loop, after a sample that was not finite. */
static void clear(sp_streson* p, float* buf)
{
    p->lp_state = p->ap_state = 0;
    memset(buf, 0, (size_t)p->size * sizeof(float));
}

static int streson_compute_unguarded(sp_data* sp, sp_streson* p, float* in, float* out)
{
    float* buf = (float*)p->buffer.data;
    if (buf == NULL) { /* the buffer could not be had */
        *out = 0.0f;
        return 1;
    }
    float a;
    const int itdel = delay_split(sp, p, &a);
    p->read_pos = p->write_pos - itdel;
    if (p->read_pos < 0) p->read_pos += p->size;
    const float w = *in + buf[p->read_pos];
    const float s = (p->lp_state + w) * 0.5f;
    p->lp_state = w;
    const float y = p->ap_state + s * a;
    p->ap_state = s - y * a;
    /* The test comes before the write, so a NaN never enters the delay line, where it would return
       on each pass. */
    if (isfinite(y)) {
        *out = y;
        buf[p->write_pos] = y * loop_gain(p->feedback);
    } else {
        *out = 0.0f;
        clear(p, buf);
    }
    if (++p->write_pos >= p->size) p->write_pos = 0;
    return 1;
}

int sp_streson_compute(sp_data* sp, sp_streson* p, float* in, float* out)
{
    return streson_compute_unguarded(sp, p, in, out);
}

int sp_streson_compute_block(sp_data* sp, sp_streson* p, const float* in, float* out, int n)
{
    float* buf = (float*)p->buffer.data;
    if (buf == NULL || n <= 0) {
        for (int i = 0; i < n; ++i) out[i] = 0.0f;
        return 1;
    }
    float a;
    const int itdel = delay_split(sp, p, &a);
    const int size = p->size;
    /* Tuning and gain are formed once, so a change of freq or feedback takes effect at the next
       block. */
    const float feedback = loop_gain(p->feedback);
    float lp_state = p->lp_state;
    float ap_state = p->ap_state;
    int write_pos = p->write_pos;
    int read_pos = p->read_pos;
    for (int i = 0; i < n; ++i) {
        read_pos = write_pos - itdel;
        if (read_pos < 0) read_pos += size;
        const float w = in[i] + buf[read_pos];
        const float s = (lp_state + w) * 0.5f;
        lp_state = w;
        const float y = ap_state + s * a;
        ap_state = s - y * a;
        if (isfinite(y)) {
            out[i] = y;
            buf[write_pos] = y * feedback;
        } else {
            out[i] = 0.0f;
            clear(p, buf);
            /* clear resets the record, but the loop runs on local copies; left alone, they would
               carry the bad values on and store them back at the end. */
            lp_state = ap_state = 0;
        }
        if (++write_pos >= size) write_pos = 0;
    }
    p->lp_state = lp_state;
    p->ap_state = ap_state;
    p->write_pos = write_pos;
    p->read_pos = read_pos;
    return 1;
}

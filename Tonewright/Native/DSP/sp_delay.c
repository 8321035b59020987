/*
 * Implements five ring-buffer delay lines with one life cycle: create zeroes the record, init
 * sizes and allocates the line, compute passes samples through it, and destroy frees the line and
 * then the record. Init first releases the line the record already holds, so it needs the zeroed
 * record from create and may be called again for another length. A compute call reads the line,
 * stores the input (plus feedback where there is any) through stored(), and steps a position that
 * wraps at the length. The block forms load that state once, work in runs that cannot wrap, and
 * write it back at the end. With no line allocated, compute gives silence and still returns 1.
 */
#include "Tonewright/Native/DSP/sp_delay.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_time.h"

/* A line length in samples from a non-negative count: at least 1, at most the library's limit. */
static uint32_t line_length(uint32_t samples)
{
    /* A zero length would leave no cell to read and would make the remainders taken further down
       divide by zero, so a time of 0 still gives a one-sample line. */
    if (samples < 1u) return 1u;
    return samples > SP_MAX_BUFFER_SAMPLES ? SP_MAX_BUFFER_SAMPLES : samples;
}

/* What a line stores: a non-finite sample (NaN or overflowing feedback) becomes 0, so that the
   line plays on once the parameter is finite again. */
static inline float stored(float v)
{
    return isfinite(v) ? v : 0.0f;
}

/* ---- sp_delay ---- */

int sp_delay_create(sp_delay** p)
{
    *p = (sp_delay*)calloc(1, sizeof(sp_delay));
    return 1;
}

int sp_delay_destroy(sp_delay** p)
{
    sp_auxdata_free(&(*p)->buffer);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_delay_init(sp_data* sp, sp_delay* p, float time)
{
    const float samples = (float)sp->sampleRate * time;
    p->time = time;
    p->feedback = 0.0f;
    p->buffer_pos = 0;
    /* Rounding comes before the truncating conversion: at 44100 Hz, 0.0004 s is 17.64 samples and
       gives 18 where truncation alone would give 17. */
    p->buffer_length = line_length(sp_trunc_u32(round((double)samples)));
    sp_auxdata_free(&p->buffer);
    sp_auxdata_alloc(&p->buffer, (uint64_t)p->buffer_length * sizeof(float));
    return 1;
}

int sp_delay_compute(sp_data* sp, sp_delay* p, float* in, float* out)
{
    (void)sp;
    float* buf = (float*)p->buffer.data;
    if (buf == NULL) { /* the buffer could not be had */
        *out = 0.0f;
        return 1;
    }
    /* The cell is read before it is overwritten, so it holds what was stored buffer_length samples
       ago: with length 3, the value stored at sample 0 comes out at sample 3. The feedback scales
       only what goes back into the line, not the output. */
    const float y = buf[p->buffer_pos];
    buf[p->buffer_pos] = stored(*in + y * p->feedback);
    if (++p->buffer_pos >= p->buffer_length) p->buffer_pos = 0;
    *out = y;
    return 1;
}

/* Runs up to the wrap point: within a run every position is read and written once. */
int sp_delay_compute_block(sp_data* sp, sp_delay* p, const float* in, float* out, int n)
{
    (void)sp;
    float* buf = (float*)p->buffer.data;
    if (buf == NULL) {
        for (int i = 0; i < n; ++i) out[i] = 0.0f;
        return 1;
    }
    const float feedback = p->feedback;
    const uint32_t length = p->buffer_length;
    uint32_t pos = p->buffer_pos;
    int i = 0;
    while (i < n) {
        /* With length 10, position 8 and n = 5, the first run takes 2 samples up to the end, the
           second takes 3 from the start, and the position ends at 3. */
        const uint32_t room = length - pos;
        const int run = room < (uint32_t)(n - i) ? (int)room : n - i;
        /* The restrict promise holds only while neither in nor out points into the line itself. */
        float* restrict line = buf + pos;
        for (int j = 0; j < run; ++j) {
            const float x = in[i + j];
            const float y = line[j];
            line[j] = stored(x + y * feedback);
            out[i + j] = y;
        }
        i += run;
        pos += (uint32_t)run;
        if (pos >= length) pos = 0;
    }
    p->buffer_pos = pos;
    return 1;
}

/* ---- sp_vdelay ---- */

int sp_vdelay_create(sp_vdelay** p)
{
    *p = (sp_vdelay*)calloc(1, sizeof(sp_vdelay));
    return 1;
}

int sp_vdelay_destroy(sp_vdelay** p)
{
    sp_auxdata_free(&(*p)->buf);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_vdelay_init(sp_data* sp, sp_vdelay* p, float max_delay)
{
    p->sample_rate = (float)sp->sampleRate;
    p->max_delay = max_delay;
    p->delay = max_delay * 0.5f;
    p->feedback = 0.0f;
    p->last_out = 0.0f;
    p->write_pos = 0;
    /* NaN differs from every value, itself included, so the first vdelay_position with a finite
       delay is sure to compute the whole part and the weights. */
    p->position = NAN;
    p->length = (int)line_length(sp_trunc_u32((double)(p->sample_rate * max_delay)));
    sp_auxdata_free(&p->buf);
    sp_auxdata_alloc(&p->buf, ((uint64_t)p->length + 1u) * sizeof(float));
    return 1;
}

/* The weights multiply the four neighbours, and the sum is then scaled by f and added to x0. They
   add up to zero, so a constant signal passes unchanged. At f = 0.5 they are am1 = -0.125, a0 =
   -0.875, a1 = 1.125 and a2 = -0.125; at f = 1 they reduce to x1 - x0, which yields x1 itself. */
static inline sp_vdelay_weights vdelay_weights_at(float f)
{
    sp_vdelay_weights w;
    w.f = f;
    w.a2 = (float)((double)(f * f - 1.0f) * 0.1666666667);
    const float a1 = (f + 1.0f) * 0.5f;
    w.am1 = a1 - 1.0f - w.a2;
    w.a0 = 3.0f * w.a2 - f;
    w.a1 = a1 - 3.0f * w.a2;
    return w;
}

/* The sample at index i plus fraction w.f of a ring of length L: cubic, linear for L <= 3. */
static inline float vdelay_interpolate(const float* buf, int L, int i, const sp_vdelay_weights* w)
{
    /* With three cells or fewer the four neighbours would not be distinct, hence the linear form;
       for L = 1 the next index is i itself and the lone sample is returned. */
    const int n = i + 1 == L ? 0 : i + 1;
    if (L > 3) {
        const float xm1 = buf[i == 0 ? L - 1 : i - 1];
        const float x0 = buf[i];
        const float x1 = buf[n];
        const float x2 = buf[n == L - 1 ? 0 : n + 1];
        return (w->am1 * xm1 + w->a0 * x0 + w->a1 * x1 + w->a2 * x2) * w->f + x0;
    }
    return buf[i] + w->f * (buf[n] - buf[i]);
}

/* Positions whose whole part stays within +-2^30 samples take the integer path. */
#define SP_VDELAY_NEAR 1073741824.0f

/* The index of whole part ip (|ip| < 2^30) from write position wp; back: the position lies one
   index further back with the fraction plus 1. */
static inline int vdelay_index(int L, int wp, int ip, int back)
{
    /* With L = 10, wp = 2 and a delay of 5.25 samples, ip is -5 and the fraction -0.25. The index
       becomes 2 - 5 - 1 = -4, wraps to 6, and is read at fraction 0.75, which is position 6.75.
       The caller must set back whenever wp + ip is negative, because the other branch only handles
       indices past the end. */
    int i = wp + ip;
    if (back) {
        i -= 1;
        if (i < 0) {
            i += L;
            if (i < 0) {
                /* The C remainder keeps the sign of the dividend, so a second addition may be
                   needed: -15 % 10 is -5, which becomes 5. */
                i %= L;
                if (i < 0) i += L;
            }
        }
    } else if (i >= L) {
        /* Reached with a positive whole part, which comes from a negative delay. */
        i -= L;
        if (i >= L) i %= L;
    }
    return i;
}

/* -delay in samples; false when it is not finite (the sample is then silent). Brings the kept
   whole part and weights up to date. */
static inline int vdelay_position(sp_vdelay* p)
{
    const float position = (float)(-((double)p->sample_rate * (double)p->delay));
    if (!isfinite(position)) return 0;
    /* The weights are recomputed only when the position changes, so a steady delay costs one
       comparison per call. */
    if (position != p->position) {
        const float whole = truncf(position);
        /* The fraction takes the sign of the position, so an ordinary positive delay gives zero or
           a negative value. The second weight set, for f + 1, serves reads from the cell before. */
        const float f = position - whole;
        p->position = position;
        /* The bound keeps the cast to int below within range; outside it whole is set to 0 and
           vdelay_read works from position instead. */
        p->near = whole > -SP_VDELAY_NEAR && whole < SP_VDELAY_NEAR;
        p->whole = p->near ? (int)whole : 0;
        p->fraction_negative = f < 0.0f;
        p->weights[0] = vdelay_weights_at(f);
        p->weights[1] = vdelay_weights_at(f + 1.0f);
    }
    return 1;
}

/* The sample at the kept position from write position wp. A position far beyond the ring is
   reduced exactly in double. */
static inline float vdelay_read(const sp_vdelay* p, const float* buf, int L, int wp)
{
    if (p->near) {
        /* back is 0 or 1 and also picks the weight set. A whole-number position before the ring's
           start is read as fraction 1 of the preceding cell, which is the same sample. */
        const int back = p->fraction_negative || wp + p->whole < 0;
        return vdelay_interpolate(buf, L, vdelay_index(L, wp, p->whole, back), &p->weights[back]);
    }
    const double whole = trunc((double)p->position);
    const int back = whole < -(double)wp || p->fraction_negative;
    /* fmod keeps the sign of its first argument, so a negative remainder is lifted by L before it
       can serve as an index. */
    double t = fmod((double)wp + whole - back, (double)L);
    if (t < 0.0) t += (double)L;
    return vdelay_interpolate(buf, L, (int)t, &p->weights[back]);
}

int sp_vdelay_compute(sp_data* sp, sp_vdelay* p, float* in, float* out)
{
    (void)sp;
    float* buf = (float*)p->buf.data;
    if (buf == NULL) {
        *out = 0.0f;
        return 1;
    }
    const int L = p->length;
    const int wp = p->write_pos;
    /* The input is stored before the read, so a delay of 0 returns the current input. The feedback
       therefore has to use the previous output, as this sample's is not known yet. */
    buf[wp] = stored(*in + p->feedback * p->last_out);
    float y = vdelay_position(p) ? vdelay_read(p, buf, L, wp) : 0.0f;
    /* The cleaned value also goes into last_out, which keeps a NaN from circulating through the
       feedback. */
    if (!isfinite(y)) y = 0.0f;
    p->write_pos = wp + 1 >= L ? 0 : wp + 1;
    p->last_out = y;
    *out = y;
    return 1;
}

int sp_vdelay_compute_block(sp_data* sp, sp_vdelay* p, const float* in, float* out, int n)
{
    (void)sp;
    float* buf = (float*)p->buf.data;
    if (buf == NULL) {
        for (int i = 0; i < n; ++i) out[i] = 0.0f;
        return 1;
    }
    /* The delay is read once here, so a change to it takes effect with the next block. */
    const int has_position = vdelay_position(p);
    const float feedback = p->feedback;
    const int L = p->length;
    int wp = p->write_pos;
    float last_out = p->last_out;
    if (has_position && p->near) {
        const int ip = p->whole;
        const int negative = p->fraction_negative;
        const sp_vdelay_weights weights[2] = {p->weights[0], p->weights[1]};
        int k = 0;
        while (k < n) {
            const int back = negative || wp + ip < 0;
            const int i = vdelay_index(L, wp, ip, back);
            /* A run in which neither the write position nor the four samples read wrap and the
               side of the fraction stays: the same steps without the index checks. */
            int run = n - k;
            /* The first limit stops the writes at the ring's end. The second keeps x[j + 2] at or
               below L - 1. */
            if (L - wp < run) run = L - wp;
            if (L - 2 - i < run) run = L - 2 - i;
            /* For a whole-number delay the side changes when wp + ip reaches 0: with wp = 2 and ip
               = -5, that is after 3 samples. */
            if (!negative && wp + ip < 0 && -ip - wp < run) run = -ip - wp;
            /* Index 0 needs its left neighbour from the ring's end, so it takes the checked single
               step, as do the last two indices, where the second limit falls to 0 or below. With L
               = 100, wp = 2, ip = -5, no fraction and n = 64, the runs are 2, 1, 1 and 60. */
            if (L <= 3 || i == 0 || run < 1) run = 1;
            if (run == 1) {
                buf[wp] = stored(in[k] + feedback * last_out);
                float y = vdelay_interpolate(buf, L, i, &weights[back]);
                if (!isfinite(y)) y = 0.0f;
                wp = wp + 1 >= L ? 0 : wp + 1;
                last_out = y;
                out[k++] = y;
                continue;
            }
            const sp_vdelay_weights w = weights[back];
            float* line = buf + wp;
            const float* x = buf + i;
            /* At short delays x reads cells that line has just written, and each store needs the
               output before it, so the samples must be handled strictly in order. */
            for (int j = 0; j < run; ++j) {
                line[j] = stored(in[k + j] + feedback * last_out);
                float y = (w.am1 * x[j - 1] + w.a0 * x[j] + w.a1 * x[j + 1] + w.a2 * x[j + 2]) * w.f + x[j];
                if (!isfinite(y)) y = 0.0f;
                last_out = y;
                out[k + j] = y;
            }
            k += run;
            wp += run;
            if (wp >= L) wp = 0;
        }
    } else {
        for (int k = 0; k < n; ++k) {
            /* Input is stored even when there is no usable position, so the ring stays in step
               with time and playback resumes with current material. */
            buf[wp] = stored(in[k] + feedback * last_out);
            float y = has_position ? vdelay_read(p, buf, L, wp) : 0.0f;
            if (!isfinite(y)) y = 0.0f;
            wp = wp + 1 >= L ? 0 : wp + 1;
            last_out = y;
            out[k] = y;
        }
    }
    p->write_pos = wp;
    p->last_out = last_out;
    return 1;
}

int sp_vdelay_reset(sp_data* sp, sp_vdelay* p)
{
    (void)sp;
    p->write_pos = 0;
    /* Since last_out survives, the first sample stored after a reset still includes feedback from
       the output before it. */
    if (p->buf.data != NULL) memset(p->buf.data, 0, (size_t)p->length * sizeof(float));
    return 1;
}

/* ---- sp_smoothdelay ---- */

int sp_smoothdelay_create(sp_smoothdelay** p)
{
    *p = (sp_smoothdelay*)calloc(1, sizeof(sp_smoothdelay));
    return 1;
}

int sp_smoothdelay_destroy(sp_smoothdelay** p)
{
    sp_auxdata_free(&(*p)->buf1);
    sp_auxdata_free(&(*p)->buf2);
    free(*p);
    *p = NULL;
    return 1;
}

/* trunc(delay * sr) within 1 ... max_length, and within the lines however max_length was set. */
static int smoothdelay_length(const sp_smoothdelay* p, float delay)
{
    int d = sp_trunc_i32((double)(delay * p->sample_rate));
    if (d > p->max_length) d = p->max_length;
    if (d < 1) d = 1;
    /* The bound uses the real size of the first line, because max_length is a plain field that a
       caller could change after init. */
    const uint64_t capacity = p->buf1.size / sizeof(float);
    if ((uint64_t)d > capacity) d = (int)capacity;
    return d;
}

int sp_smoothdelay_init(sp_data* sp, sp_smoothdelay* p, float max_delay, unsigned fade_length)
{
    p->sample_rate = (float)sp->sampleRate;
    p->max_delay = max_delay;
    p->delay = max_delay * 0.5f;
    p->last_delay = -1.0f;
    p->feedback = 0.0f;
    p->counter = 0;
    p->fade_length = fade_length > (unsigned)INT32_MAX ? INT32_MAX : (int)fade_length;
    uint32_t max_length = sp_trunc_u32((double)(p->sample_rate * max_delay));
    if (max_length > SP_MAX_BUFFER_SAMPLES) max_length = SP_MAX_BUFFER_SAMPLES;
    p->max_length = (int)max_length;
    sp_auxdata_free(&p->buf1);
    sp_auxdata_free(&p->buf2);
    /* The extra float leaves room for the one-sample minimum when max_length is 0. */
    sp_auxdata_alloc(&p->buf1, ((uint64_t)max_length + 1u) * sizeof(float));
    sp_auxdata_alloc(&p->buf2, ((uint64_t)max_length + 1u) * sizeof(float));
    p->pos1 = 0;
    p->pos2 = 0;
    /* This must follow the allocation and the assignment of max_length, since smoothdelay_length
       reads both. */
    p->length1 = p->length2 = smoothdelay_length(p, p->delay);
    p->current = 0;
    return 1;
}

static inline float smoothdelay_line(float* buf, int* pos, int length, float in, float feedback)
{
    const float y = buf[*pos];
    buf[*pos] = stored(in + y * feedback);
    int next = *pos + 1;
    /* A shortened line can leave the position beyond the new length; the read above still falls
       inside the allocation, and the remainder folds it back. Going from 100 to 30 at position 75
       gives 76 % 30 = 16. */
    if (next >= length) next %= length;
    *pos = next;
    return y;
}

int sp_smoothdelay_compute(sp_data* sp, sp_smoothdelay* p, float* in, float* out)
{
    (void)sp;
    float* buf1 = (float*)p->buf1.data;
    float* buf2 = (float*)p->buf2.data;
    if (buf1 == NULL || buf2 == NULL) {
        *out = 0.0f;
        return 1;
    }
    /* A new time is taken only between crossfades; a time that is not finite is ignored. */
    if (p->delay != p->last_delay && p->counter == 0 && isfinite(p->delay)) {
        /* The line that is not being heard takes the new length, then current flips to it and the
           fade starts. On the first call both lines get the same length. */
        const int d = smoothdelay_length(p, p->delay);
        if (p->last_delay < 0.0f) p->length1 = p->length2 = d;
        p->last_delay = p->delay;
        if (p->current == 0) p->length1 = d;
        else p->length2 = d;
        p->current = !p->current;
        p->counter = p->fade_length;
    }
    /* The count is taken before it is lowered, so the old line starts at full weight: a
       fade_length of 4 gives it 1, 0.75, 0.5, 0.25 and then 0. */
    const int c = p->counter;
    if (c > 0) p->counter = c - 1;
    /* Both lines run on every sample, each with its own feedback, so the unheard one already holds
       recent input when a fade turns to it. */
    const float y1 = smoothdelay_line(buf1, &p->pos1, p->length1, *in, p->feedback);
    const float y2 = smoothdelay_line(buf2, &p->pos2, p->length2, *in, p->feedback);
    /* No crossfade (fade_length 0): the new line at once. */
    const float w = p->fade_length > 0 ? (float)c / (float)p->fade_length : 0.0f;
    *out = p->current ? y2 * w + y1 * (1.0f - w) : y1 * w + y2 * (1.0f - w);
    sp_silence_nonfinite(out);
    return 1;
}

/* ---- sp_sdelay ---- */

int sp_sdelay_create(sp_sdelay** p)
{
    *p = (sp_sdelay*)calloc(1, sizeof(sp_sdelay));
    return 1;
}

int sp_sdelay_destroy(sp_sdelay** p)
{
    /* size stays 0 until init, so a record that was only created has no line to free. */
    if ((*p)->size > 0) free((*p)->buf);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_sdelay_init(sp_data* sp, sp_sdelay* p, int size)
{
    (void)sp;
    /* The test relies on the size from the previous init, so it must come before size is replaced. */
    if (p->size > 0) free(p->buf);
    /* A size below one sample holds one. */
    p->size = (int)line_length(size > 0 ? (uint32_t)size : 0u);
    p->pos = 0;
    p->buf = (float*)calloc((size_t)p->size, sizeof(float));
    return 1;
}

int sp_sdelay_compute(sp_data* sp, sp_sdelay* p, float* in, float* out)
{
    (void)sp;
    if (p->buf == NULL) {
        *out = 0.0f;
        return 1;
    }
    *out = p->buf[p->pos];
    p->buf[p->pos] = stored(*in);
    if (++p->pos >= p->size) p->pos = 0;
    return 1;
}

int sp_sdelay_compute_block(sp_data* sp, sp_sdelay* p, const float* in, float* out, int n)
{
    (void)sp;
    float* buf = p->buf;
    if (buf == NULL) {
        for (int i = 0; i < n; ++i) out[i] = 0.0f;
        return 1;
    }
    const int size = p->size;
    int pos = p->pos;
    int i = 0;
    while (i < n) {
        const int run = size - pos < n - i ? size - pos : n - i;
        float* restrict line = buf + pos;
        for (int j = 0; j < run; ++j) {
            /* The input is taken before the output is written, so in and out may be the same
               buffer. */
            const float x = in[i + j];
            out[i + j] = line[j];
            line[j] = stored(x);
        }
        i += run;
        pos += run;
        if (pos >= size) pos = 0;
    }
    p->pos = pos;
    return 1;
}

/* ---- sp_reverse ---- */

int sp_reverse_create(sp_reverse** p)
{
    *p = (sp_reverse*)calloc(1, sizeof(sp_reverse));
    return 1;
}

int sp_reverse_destroy(sp_reverse** p)
{
    sp_auxdata_free(&(*p)->buf);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_reverse_init(sp_data* sp, sp_reverse* p, float time)
{
    const float eighths = 8.0f * (float)sp->sampleRate * time;
    p->pos = 0;
    /* One second at 44100 Hz gives 352800 / 4 = 88200 cells, two halves of a second each. */
    p->length = line_length(sp_trunc_u32((double)eighths) / 4u);
    sp_auxdata_free(&p->buf);
    sp_auxdata_alloc(&p->buf, (uint64_t)p->length * sizeof(float));
    return 1;
}

int sp_reverse_compute(sp_data* sp, sp_reverse* p, float* in, float* out)
{
    (void)sp;
    float* buf = (float*)p->buf.data;
    if (buf == NULL) {
        *out = 0.0f;
        return 1;
    }
    *out = buf[p->pos];
    /* The write index mirrors the read index. With length 8, inputs 0 to 3 go to cells 7 to 4 and
       come out at steps 7 to 4, in reverse order. As pos stays below length, the unsigned
       subtraction cannot wrap. */
    buf[p->length - 1u - p->pos] = stored(*in);
    if (++p->pos >= p->length) p->pos = 0;
    return 1;
}

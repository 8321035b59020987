#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "Tonewright/Native/DSP/sp_lifecycle.h"
#include "Tonewright/Native/DSP/sp_time.h"

SP_PLAIN_LIFECYCLE(adsr)
SP_PLAIN_LIFECYCLE(tadsr)
SP_PLAIN_LIFECYCLE(tenv2)
SP_PLAIN_LIFECYCLE(tenvx)
SP_PLAIN_LIFECYCLE(expon)
SP_PLAIN_LIFECYCLE(line)
SP_PLAIN_LIFECYCLE(tseg)

/* exp(-1 / samples) in double, rounded to float: a one-pole coefficient. */
static inline float pole(float samples)
{
    return (float)exp(-1.0 / (double)samples);
}

/* ---- sp_adsr ---- */

int sp_adsr_init(sp_data* sp, sp_adsr* p)
{
    (void)sp;
    p->attack = 0.1f;
    p->decay = 0.1f;
    p->sustain = 0.5f;
    p->release = 0.3f;
    p->a = p->b = 0.0f;
    p->y = 0.0f;
    p->prev_gate = 0.0f;
    p->mode = 0;
    return 1;
}

static inline float adsr_attack_step(sp_adsr* p, float sr, float gate)
{
    const float previous = p->y;
    p->y = p->b * gate + p->a * p->y;
    /* With a long attack the step rounds to nothing in single precision before 0.99 is reached:
       a full gate whose attack no longer grows has arrived. */
    if (p->y > 0.99f || (gate > 0.99f && p->y <= previous)) {
        const float c = pole(p->decay * sr);
        p->mode = 2;
        p->a = c;
        p->b = 1.0f - c;
    }
    return p->y;
}

static inline float adsr_decay_step(sp_adsr* p, float gate)
{
    p->y = p->b * (gate * p->sustain) + p->a * p->y;
    return p->y;
}

static inline int adsr_compute_unguarded(sp_data* sp, sp_adsr* p, float* in, float* out)
{
    const float gate = *in;
    const float sr = (float)sp->sampleRate;
    if (p->prev_gate < gate && p->mode != 2) {
        const float c = pole(sr * (float)((double)p->attack * 0.6));
        p->mode = 1;
        p->a = c;
        p->b = 1.0f - c;
        *out = adsr_attack_step(p, sr, gate);
    } else if (p->prev_gate > gate) {
        const float c = pole(p->release * sr);
        p->mode = 4;
        p->a = c;
        p->b = 1.0f - c;
        *out = adsr_decay_step(p, gate);
    } else if (p->mode == 1) {
        *out = adsr_attack_step(p, sr, gate);
    } else if (p->mode == 2 || p->mode == 4) {
        *out = adsr_decay_step(p, gate);
    } else {
        *out = 0.0f;
    }
    p->prev_gate = gate;
    return 1;
}

int sp_adsr_compute(sp_data* sp, sp_adsr* p, float* in, float* out)
{
    const sp_adsr saved = *p;
    const int result = adsr_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* ---- sp_tadsr ---- */

int sp_tadsr_init(sp_data* sp, sp_tadsr* p)
{
    (void)sp;
    p->value = 0.0f;
    p->target = 0.0f;
    p->rate = 0.001f;
    p->mode = 4;
    p->attack_rate = 0.001f;
    p->decay_rate = 0.001f;
    p->sustain_level = 0.0f;
    p->release_rate = 0.01f;
    p->attack = 0.5f;
    p->release = 0.5f;
    p->sustain = 0.0f;
    p->decay = 0.5f;
    p->armed = 6;
    return 1;
}

static inline float tadsr_attack_step(sp_tadsr* p)
{
    p->value += p->rate;
    if (p->value >= p->target) {
        p->value = p->target;
        p->target = p->sustain_level;
        p->rate = p->decay_rate;
        p->mode = 1;
    }
    return p->value;
}

static inline float tadsr_release_step(sp_tadsr* p)
{
    p->value -= p->release_rate;
    if (p->value <= 0.0f) {
        p->value = 0.0f;
        p->mode = 4;
    }
    return p->value;
}

static inline int tadsr_compute_unguarded(sp_data* sp, sp_tadsr* p, float* in, float* out)
{
    const float trigger = *in;
    const float sr = (float)sp->sampleRate;
    if (trigger != 0.0f) {
        if (trigger == 2.0f || p->armed == 5) {
            p->target = 0.0f;
            p->rate = p->release_rate;
            p->mode = 3;
            p->armed = 6;
            *out = tadsr_release_step(p);
        } else {
            p->attack_rate = 1.0f / (p->attack * sr);
            p->decay_rate = 1.0f / (p->decay * sr);
            p->sustain_level = p->sustain;
            p->release_rate = 1.0f / (p->release * sr);
            p->target = 1.0f;
            p->rate = p->attack_rate;
            p->mode = 0;
            p->armed = 5;
            *out = tadsr_attack_step(p);
        }
        return 1;
    }
    switch (p->mode) {
    case 0: *out = tadsr_attack_step(p); break;
    case 1:
        p->value -= p->decay_rate;
        if (p->value <= p->sustain_level) {
            p->value = p->sustain_level;
            p->rate = 0.0f;
            p->mode = 2;
        }
        *out = p->value;
        break;
    case 2: *out = p->sustain_level; break;
    case 3: *out = tadsr_release_step(p); break;
    default: *out = 0.0f; break;
    }
    return 1;
}

int sp_tadsr_compute(sp_data* sp, sp_tadsr* p, float* in, float* out)
{
    const sp_tadsr saved = *p;
    const int result = tadsr_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* ---- sp_tenv ---- */

static void tenv_reinit(void* ud)
{
    sp_tenv* p = (sp_tenv*)ud;
    const float sr = (float)p->sample_rate;
    p->attack_end = sp_trunc_u32(p->attack * sr);
    p->release_start = sp_trunc_u32((p->attack + p->hold) * sr);
    p->total_end = sp_trunc_u32((p->attack + p->hold + p->release) * sr);
    p->attack_slope = 1.0f / (float)p->attack_end;
    p->release_slope = -1.0f / (p->release * sr);
    p->pos = 0;
}

static void tenv_compute(void* ud, float* out)
{
    sp_tenv* p = (sp_tenv*)ud;
    const uint32_t pos = (uint32_t)p->pos;
    float v;
    if (pos < p->attack_end)
        v = p->last + p->attack_slope;
    else if (pos < p->release_start)
        v = 1.0f;
    else if (pos < p->total_end)
        v = p->last + p->release_slope;
    else
        v = 0.0f;
    if (v > 1.0f) v = 1.0f;
    if (v < 0.0f) v = 0.0f;
    *out = p->sig_mode != 0 ? v * p->sig : v;
    if (p->pos < INT32_MAX) p->pos += 1;
    p->last = v;
}

int sp_tenv_create(sp_tenv** p)
{
    *p = (sp_tenv*)calloc(1, sizeof(sp_tenv));
    sp_tevent_create(&(*p)->te);
    return 1;
}

int sp_tenv_destroy(sp_tenv** p)
{
    sp_tevent_destroy(&(*p)->te);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_tenv_init(sp_data* sp, sp_tenv* p)
{
    const float sr = (float)sp->sampleRate;
    p->sample_rate = (uint32_t)sp->sampleRate;
    p->attack = 0.1f;
    p->release = 0.2f;
    p->hold = 0.3f;
    p->attack_end = sp_trunc_u32(0.1f * sr);
    p->release_start = sp_trunc_u32(0.4f * sr);
    p->total_end = sp_trunc_u32(0.6f * sr);
    p->attack_slope = 1.0f / (float)p->attack_end;
    p->release_slope = -1.0f / (0.2f * sr);
    p->pos = 0;
    p->last = 0.0f;
    p->sig_mode = 0;
    p->sig = 0.0f;
    sp_tevent_init(sp, p->te, tenv_reinit, tenv_compute, p);
    return 1;
}

int sp_tenv_compute(sp_data* sp, sp_tenv* p, float* in, float* out)
{
    return sp_tevent_compute(sp, p->te, in, out);
}

/* ---- sp_tenv2 ---- */

int sp_tenv2_init(sp_data* sp, sp_tenv2* p)
{
    (void)sp;
    p->state = 2;
    p->attack = 0.1f;
    p->release = 0.1f;
    p->total = 0;
    p->timer = 0;
    p->slope = 0.0f;
    p->value = 0.0f;
    return 1;
}

static inline int tenv2_compute_unguarded(sp_data* sp, sp_tenv2* p, float* in, float* out)
{
    float v;
    if (*in != 0.0f) {
        float time;
        if (p->state == 0) {
            p->state = 1;
            time = p->release;
        } else {
            p->state = 0;
            time = p->attack;
        }
        p->total = sp_trunc_u32(time * (float)sp->sampleRate);
        p->timer = sp_trunc_i32((double)p->total);
        p->slope = 1.0f / (float)p->total;
    }
    if (p->timer == 0) {
        *out = p->state == 0 ? 1.0f : 0.0f;
        return 1;
    }
    p->timer -= 1;
    v = p->state == 0 ? p->value + p->slope : p->value - p->slope;
    if (v > 1.0f) v = 1.0f;
    if (v < 0.0f) v = 0.0f;
    *out = v;
    p->value = v;
    return 1;
}

int sp_tenv2_compute(sp_data* sp, sp_tenv2* p, float* in, float* out)
{
    return tenv2_compute_unguarded(sp, p, in, out);
}

/* ---- sp_tenvx ---- */

int sp_tenvx_init(sp_data* sp, sp_tenvx* p)
{
    p->attack = 0.5f;
    p->release = 0.5f;
    p->hold = 0.5f;
    p->hold_count = sp_trunc_u32(0.5f * (float)sp->sampleRate);
    p->attack_a = p->attack_b = p->release_a = 0.0f;
    p->y = 0.0f;
    return 1;
}

static inline int tenvx_compute_unguarded(sp_data* sp, sp_tenvx* p, float* in, float* out)
{
    const float sr = (float)sp->sampleRate;
    if (*in != 0.0f) {
        p->attack_a = pole(p->attack * sr);
        p->attack_b = 1.0f - p->attack_a;
        p->release_a = pole(p->release * sr);
        p->hold_count = sp_trunc_u32(p->hold * sr);
    }
    if (p->hold_count > 0) {
        p->y = p->attack_a * p->y + p->attack_b;
        p->hold_count -= 1;
    } else {
        p->y = p->release_a * p->y;
    }
    *out = p->y;
    return 1;
}

int sp_tenvx_compute(sp_data* sp, sp_tenvx* p, float* in, float* out)
{
    const sp_tenvx saved = *p;
    const int result = tenvx_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* ---- sp_expon ---- */

static void expon_reset(sp_data* sp, sp_expon* p)
{
    const float oneOverSr = (float)(1.0 / (double)sp->sampleRate);
    p->steps = sp_trunc_u32(p->duration * (float)sp->sampleRate);
    p->count = 0;
    if (p->start * p->end > 0.0f) {
        p->multiplier = (float)pow((double)(p->end / p->start), (double)(oneOverSr / p->duration));
    } else {
        p->warnings += 1;
        p->multiplier = 1.0f;
    }
    p->value = p->start;
}

int sp_expon_init(sp_data* sp, sp_expon* p)
{
    p->start = 0.000001f;
    p->duration = 1.0f;
    p->end = 1.0f;
    p->warnings = 0;
    expon_reset(sp, p);
    p->idle = 1;
    return 1;
}

static inline int expon_compute_unguarded(sp_data* sp, sp_expon* p, float* in, float* out)
{
    if (*in != 0.0f) {
        expon_reset(sp, p);
        p->idle = 0;
    }
    if (p->idle) {
        *out = 0.0f;
    } else if (p->count < p->steps) {
        *out = p->value;
        p->value *= p->multiplier;
        p->count += 1;
    } else {
        *out = p->end;
    }
    return 1;
}

int sp_expon_compute(sp_data* sp, sp_expon* p, float* in, float* out)
{
    const sp_expon saved = *p;
    const int result = expon_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* ---- sp_line ---- */

int sp_line_init(sp_data* sp, sp_line* p)
{
    const float sr = (float)sp->sampleRate;
    p->start = 0.0f;
    p->duration = 0.5f;
    p->end = 1.0f;
    p->value = 0.0f;
    p->increment = (float)(2.0 / (double)sp->sampleRate);
    p->steps = sp_trunc_u32(0.5f * sr);
    p->count = 0;
    p->idle = 1;
    return 1;
}

static inline int line_compute_unguarded(sp_data* sp, sp_line* p, float* in, float* out)
{
    if (*in != 0.0f) {
        const float oneOverSr = (float)(1.0 / (double)sp->sampleRate);
        p->value = p->start;
        p->increment = (p->end - p->start) / p->duration * oneOverSr;
        p->count = 0;
        p->idle = 0;
        p->steps = sp_trunc_u32(p->duration * (float)sp->sampleRate);
    }
    if (p->idle) {
        *out = 0.0f;
    } else if (p->count < p->steps) {
        *out = p->value;
        p->value += p->increment;
        p->count += 1;
    } else {
        *out = p->end;
    }
    return 1;
}

int sp_line_compute(sp_data* sp, sp_line* p, float* in, float* out)
{
    const sp_line saved = *p;
    const int result = line_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* ---- sp_tseg ---- */

int sp_tseg_init(sp_data* sp, sp_tseg* p, float initialValue)
{
    p->begin = initialValue;
    p->duration = 1.0f;
    p->end = 1.0f;
    p->steps = sp_trunc_u32((double)sp->sampleRate);
    p->count = 0;
    p->value = initialValue;
    p->curve = -3.0f;
    p->scale = 1.0f;
    p->exponent_step = 0.0f;
    p->linear = 0;
    return 1;
}

static inline int tseg_compute_unguarded(sp_data* sp, sp_tseg* p, float* in, float* out)
{
    if (*in != 0.0f) {
        p->begin = p->value;
        p->count = 0;
        p->steps = sp_trunc_u32(p->duration * (float)sp->sampleRate);
        p->linear = p->curve == 0.0f;
        if (p->steps <= 1) {
            /* No room for a curve: the segment is a jump to its end. */
            p->value = p->end;
            p->count = p->steps;
        } else if (p->linear) {
            p->scale = 1.0f;
            p->exponent_step = 0.0f;
        } else {
            p->scale = (float)(1.0 / (1.0 - exp((double)p->curve)));
            p->exponent_step = p->curve / (float)(p->steps - 1);
        }
    }
    if (p->count < p->steps) {
        if (p->linear && p->count + 1 == p->steps) {
            p->value = p->end;
        } else if (p->linear) {
            p->value = (float)((double)p->begin + (double)(p->end - p->begin) * ((double)p->count /
                                                                                  (double)(p->steps - 1)));
        } else {
            p->value = (float)((double)p->begin + (double)(p->end - p->begin) *
                                                      (1.0 - exp((double)(p->exponent_step * (float)p->count))) *
                                                      (double)p->scale);
        }
        p->count += 1;
    }
    *out = p->value;
    return 1;
}

int sp_tseg_compute(sp_data* sp, sp_tseg* p, float* in, float* out)
{
    const sp_tseg saved = *p;
    const int result = tseg_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* ---- block paths ----
   The record is copied into a local for the block (so its fields stay in registers) and stored
   at the end; each sample runs the one-sample path's arithmetic and guard on that copy. */

#define SP_ENV_BLOCK(name)                                                                      \
    int sp_##name##_compute_block(sp_data* sp, sp_##name* p, const float* in, float* out, int n) \
    {                                                                                           \
        sp_##name s = *p;                                                                       \
        for (int i = 0; i < n; ++i) {                                                           \
            const sp_##name saved = s;                                                          \
            float x = in[i];                                                                    \
            float y;                                                                            \
            name##_compute_unguarded(sp, &s, &x, &y);                                           \
            if (isfinite(y)) {                                                                  \
                out[i] = y;                                                                     \
            } else { /* the state before this sample is kept */                                 \
                s = saved;                                                                      \
                out[i] = 0.0f;                                                                  \
            }                                                                                   \
        }                                                                                       \
        *p = s;                                                                                 \
        return 1;                                                                               \
    }

SP_ENV_BLOCK(tadsr)
SP_ENV_BLOCK(tenvx)
SP_ENV_BLOCK(line)
SP_ENV_BLOCK(tseg)

int sp_tenv2_compute_block(sp_data* sp, sp_tenv2* p, const float* in, float* out, int n)
{
    sp_tenv2 s = *p;
    for (int i = 0; i < n; ++i) {
        float x = in[i];
        tenv2_compute_unguarded(sp, &s, &x, &out[i]);
    }
    *p = s;
    return 1;
}

/* The segment in locals; a trigger runs the reset on the record (which is up to date then). */
int sp_expon_compute_block(sp_data* sp, sp_expon* p, const float* in, float* out, int n)
{
    float value = p->value;
    float multiplier = p->multiplier;
    uint32_t steps = p->steps;
    uint32_t count = p->count;
    int idle = p->idle;
    const float end = p->end;
    for (int i = 0; i < n; ++i) {
        float y;
        if (in[i] != 0.0f) {
            sp_expon saved;
            p->value = value;
            p->multiplier = multiplier;
            p->steps = steps;
            p->count = count;
            p->idle = idle;
            saved = *p;
            {
                float x = in[i];
                expon_compute_unguarded(sp, p, &x, &y);
            }
            if (!isfinite(y)) { /* the state before this sample is kept */
                *p = saved;
                y = 0.0f;
            }
            value = p->value;
            multiplier = p->multiplier;
            steps = p->steps;
            count = p->count;
            idle = p->idle;
        } else if (idle) {
            y = 0.0f;
        } else if (count < steps) {
            y = value;
            if (isfinite(y)) {
                value *= multiplier;
                count += 1;
            } else {
                y = 0.0f;
            }
        } else {
            y = isfinite(end) ? end : 0.0f;
        }
        out[i] = y;
    }
    p->value = value;
    p->multiplier = multiplier;
    p->steps = steps;
    p->count = count;
    p->idle = idle;
    return 1;
}

static inline int same_bits(float x, float y)
{
    uint32_t a, b;
    memcpy(&a, &x, sizeof a);
    memcpy(&b, &y, sizeof b);
    return a == b;
}

typedef float sp_env_v4f __attribute__((vector_size(16)));

/* The end of the run of samples from in[from] on (before n) whose bits are those of gate. */
static int same_gate_end(const float* in, int from, int n, float gate)
{
    uint32_t bits;
    memcpy(&bits, &gate, sizeof bits);
    const uint64_t two = (uint64_t)bits << 32 | bits;
    int i = from;
    for (; i + 4 <= n; i += 4) {
        uint64_t a, b;
        memcpy(&a, in + i, sizeof a);
        memcpy(&b, in + i + 2, sizeof b);
        if (((a ^ two) | (b ^ two)) != 0) break;
    }
    while (i < n && same_bits(in[i], gate)) ++i;
    return i;
}

/* out[from .. end - 1] = y. */
static void fill(float* out, int from, int end, float y)
{
    const sp_env_v4f v = {y, y, y, y};
    int i = from;
    for (; i + 4 <= end; i += 4) memcpy(out + i, &v, sizeof v);
    for (; i < end; ++i) out[i] = y;
}

/* The envelope in locals, each sample the one-sample path's steps; a decay or release that has
   settled on its level fills the samples of an unchanged gate with it. */
int sp_adsr_compute_block(sp_data* sp, sp_adsr* p, const float* in, float* out, int n)
{
    const float sr = (float)sp->sampleRate;
    float y = p->y;
    float a = p->a;
    float b = p->b;
    float prevGate = p->prev_gate;
    int mode = p->mode;
    for (int i = 0; i < n; ++i) {
        const float gate = in[i];
        const float y0 = y, a0 = a, b0 = b, prev0 = prevGate;
        const int mode0 = mode;
        float v;
        int attack = 0;
        if (prevGate < gate && mode != 2) {
            const float c = pole(sr * (float)((double)p->attack * 0.6));
            mode = 1;
            a = c;
            b = 1.0f - c;
            attack = 1;
        } else if (prevGate > gate) {
            const float c = pole(p->release * sr);
            mode = 4;
            a = c;
            b = 1.0f - c;
        } else if (mode == 1) {
            attack = 1;
        } else if (mode != 2 && mode != 4) {
            mode = -1; /* idle: silent, nothing changes but the gate */
        }
        if (mode == -1) {
            mode = mode0;
            v = 0.0f;
        } else if (attack) {
            const float previous = y;
            y = b * gate + a * y;
            if (y > 0.99f || (gate > 0.99f && y <= previous)) {
                const float c = pole(p->decay * sr);
                mode = 2;
                a = c;
                b = 1.0f - c;
            }
            v = y;
        } else {
            y = b * (gate * p->sustain) + a * y;
            v = y;
            if (same_bits(y, y0) && isfinite(y)) {
                /* A fixed point of the step: while the gate holds, every sample is this one and
                   nothing else changes. */
                prevGate = gate;
                out[i] = y;
                const int end = same_gate_end(in, i + 1, n, gate);
                fill(out, i + 1, end, y);
                i = end - 1;
                continue;
            }
        }
        prevGate = gate;
        if (isfinite(v)) {
            out[i] = v;
        } else { /* the state before this sample is kept */
            y = y0;
            a = a0;
            b = b0;
            prevGate = prev0;
            mode = mode0;
            out[i] = 0.0f;
        }
    }
    p->y = y;
    p->a = a;
    p->b = b;
    p->prev_gate = prevGate;
    p->mode = mode;
    return 1;
}

int sp_adsr_hold(sp_data* sp, sp_adsr* p, float gate, float* level)
{
    (void)sp;
    /* The block path's first sample takes the decay step only for these (no new attack or
       release); the level is then its fixed point. */
    if (p->mode != 2 && p->mode != 4) return 0;
    if (p->prev_gate > gate || (p->prev_gate < gate && p->mode != 2)) return 0;
    const float y = p->b * (gate * p->sustain) + p->a * p->y;
    if (!same_bits(y, p->y) || !isfinite(y)) return 0;
    p->prev_gate = gate;
    *level = y;
    return 1;
}

/*
 * Envelope and ramp generators that turn a gate or trigger signal into a control level, by single
 * samples or by blocks. sp_adsr follows a held gate, while the others wait for triggers. Where a
 * step's output can fail to be finite, the one-sample compute restores the record as it was before
 * the step and gives 0. The block versions have to reproduce that arithmetic and guard, by calling
 * the same step on a local copy or by repeating it in locals or vectors. Init has to run before
 * any compute; times are in seconds and become sample counts or rates through the sample rate.
 */
#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "Tonewright/Native/DSP/sp_lifecycle.h"
#include "Tonewright/Native/DSP/sp_simd.h"
#include "Tonewright/Native/DSP/sp_time.h"

/* sp_tenv is not in this list because it owns a second object, its event, and so has its own
   create and destroy further down. */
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
    /* After this many samples the distance to the target has shrunk to 1/e, about 37 percent. 4800
       samples give about 0.999792; 0 samples give exp(-infinity) = 0, a jump in one step. */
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
    /* Modes: 0 idle until the gate first moves, 1 attack, 2 decay and sustain, 4 release and the
       quiet after it. Only this init sets mode 0. */
    p->mode = 0;
    return 1;
}

/* One-pole rise towards gate that hands over to the decay once y passes 0.99, because the pole
   alone would only creep towards 1. From 0 with a full gate this takes ln(100) * 0.6, about 2.76
   times the attack field: 0.276 s for 0.1 s. A gate of 0.5 settles near 0.5 and stays in the
   attack mode. */
static inline float adsr_attack_step(sp_adsr* p, float sr, float gate)
{
    const float previous = p->y;
    p->y = p->b * gate + p->a * p->y;
    /* With a long attack the step rounds to nothing in single precision before 0.99 is reached:
       a full gate whose attack no longer grows has arrived. */
    if (p->y > 0.99f || (gate > 0.99f && p->y <= previous)) {
        /* The decay time is read only at this hand-over, so a new value waits for the next attack
           to arrive, while sustain is read on every decay step. */
        const float c = pole(p->decay * sr);
        p->mode = 2;
        p->a = c;
        p->b = 1.0f - c;
    }
    return p->y;
}

/* Serves decay, sustain and release alike; they differ only in a, b and the gate. The target is
   gate * sustain, so a gate falling from 1 to 0.4 with sustain 0.5 glides to 0.2 at the release
   speed, not to silence. */
static inline float adsr_decay_step(sp_adsr* p, float gate)
{
    p->y = p->b * (gate * p->sustain) + p->a * p->y;
    return p->y;
}

static inline int adsr_compute_unguarded(sp_data* sp, sp_adsr* p, float* in, float* out)
{
    const float gate = *in;
    const float sr = (float)sp->sampleRate;
    /* A rising gate in mode 2 starts no new attack and only moves the decay target. During a
       release it does start one, and the rise begins at the present y, so the level does not jump. */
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
    /* The whole record is copied because one step can change y, the mode, both coefficients and
       prev_gate; putting back y alone would pair it with the wrong coefficients. */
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
    /* Modes: 0 attack, 1 decay, 2 sustain, 3 release, 4 off. */
    p->mode = 4;
    p->attack_rate = 0.001f;
    p->decay_rate = 0.001f;
    p->sustain_level = 0.0f;
    p->release_rate = 0.01f;
    p->attack = 0.5f;
    p->release = 0.5f;
    p->sustain = 0.0f;
    p->decay = 0.5f;
    /* armed is 6 when the next trigger starts an attack and 5 when it starts the release. */
    p->armed = 6;
    return 1;
}

/* Linear rise by rate per sample. On arrival the value is clamped to the target and the decay is
   set up for the next sample. An attack time of 0 gives an infinite rate, which the clamp turns
   into exactly 1 on the first sample. */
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

/* The rate is meant for the full way from 1 to 0, so a release from 0.5 takes only half the
   release time. */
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
        /* Ordinary triggers alternate between attack and release by way of armed. The value 2
           forces a release in either case and leaves the next trigger to start an attack. */
        if (trigger == 2.0f || p->armed == 5) {
            p->target = 0.0f;
            p->rate = p->release_rate;
            p->mode = 3;
            p->armed = 6;
            *out = tadsr_release_step(p);
        } else {
            /* Times and sustain are turned into rates and a level only here, so edits made during
               a note wait for the next attack. That attack climbs from the present value, not from
               0. */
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
    /* pos restarts but last is kept, so an envelope started again in mid-flight climbs from its
       present level instead of from 0. */
    sp_tenv* p = (sp_tenv*)ud;
    const float sr = (float)p->sample_rate;
    p->attack_end = sp_trunc_u32(p->attack * sr);
    p->release_start = sp_trunc_u32((p->attack + p->hold) * sr);
    p->total_end = sp_trunc_u32((p->attack + p->hold + p->release) * sr);
    /* With an attack of 0 samples this is infinite, but tenv_compute never uses it then, because
       no pos is below an attack_end of 0. */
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
    /* Needed for restarts as well as for rounding: from a level of 0.7 the rise reaches 1 after 30
       percent of the attack and has to stay there. */
    if (v > 1.0f) v = 1.0f;
    if (v < 0.0f) v = 0.0f;
    *out = p->sig_mode != 0 ? v * p->sig : v;
    if (p->pos < INT32_MAX) p->pos += 1;
    /* Keeps the level before sig is applied, so that the next slope step still works in the range
       0 to 1. */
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
    /* The event goes first, since the pointer to it lives in the record freed next. */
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
    /* The event must already exist, so create comes before init. p goes along as the ud argument,
       which is how tenv_reinit and tenv_compute reach this record. */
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
    /* State 2 is the silence before the first trigger; after that each trigger flips between 0,
       rising, and 1, falling. */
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
        /* A total of 0 makes this infinite, but the timer is then 0 as well, and the step returns
           the end level before the slope is used. */
        p->slope = 1.0f / (float)p->total;
    }
    if (p->timer == 0) {
        *out = p->state == 0 ? 1.0f : 0.0f;
        return 1;
    }
    p->timer -= 1;
    /* Moves on from the stored value, so a trigger in mid-rise turns around there. Falling from
       0.5 reaches 0 halfway through the release, and the clamp holds it there for the rest. */
    v = p->state == 0 ? p->value + p->slope : p->value - p->slope;
    if (v > 1.0f) v = 1.0f;
    if (v < 0.0f) v = 0.0f;
    *out = v;
    p->value = v;
    return 1;
}

int sp_tenv2_compute(sp_data* sp, sp_tenv2* p, float* in, float* out)
{
    /* No finite guard is needed here: the step gives 0, 1 or a value clamped between them. */
    return tenv2_compute_unguarded(sp, p, in, out);
}

/* ---- sp_tenvx ---- */

int sp_tenvx_init(sp_data* sp, sp_tenvx* p)
{
    p->attack = 0.5f;
    p->release = 0.5f;
    p->hold = 0.5f;
    p->hold_count = sp_trunc_u32(0.5f * (float)sp->sampleRate);
    /* With these at 0 the level stays 0 in both branches of the step, so the envelope is silent
       until a trigger computes the real coefficients. */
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
    /* The hold time includes the attack: the level heads for 1 while the count lasts, then decays
       towards 0. With attack and hold both 0.5 s it gets only to 1 - 1/e, about 0.63, before the
       release begins. */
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

enum { EXPON_GROUP = 8, EXPON_ANCHOR_EVERY = 4096 };

/* Takes over the segment's settings at init or a trigger. log_ratio is the logarithm of the factor
   per sample: from 0.000001 to 1 in 48000 samples it is 13.8155 / 48000, about 0.000288. An
   exponential cannot touch or cross 0, so ends that are 0 or differ in sign are counted in
   warnings, and the output then stays at start until it switches to end. */
static void expon_reset(sp_data* sp, sp_expon* p)
{
    p->steps = sp_trunc_u32(p->duration * (float)sp->sampleRate);
    p->count = 0;
    if (p->start * p->end > 0.0f) {
        p->log_ratio = log((double)p->end / (double)p->start) / ((double)p->duration * (double)sp->sampleRate);
    } else {
        p->warnings += 1;
        p->log_ratio = 0.0;
    }
    const double r = exp(p->log_ratio);
    double power = 1.0;
    /* r^0 to r^7 are stored twice in a row, so that expon_run can load eight consecutive lanes
       from any offset 0 to 7 without wrapping. The loop leaves r^8 in power. */
    for (int k = 0; k < EXPON_GROUP; ++k, power *= r) p->powers[k] = p->powers[EXPON_GROUP + k] = power;
    p->power8 = power;
    p->multiplier = (float)r;
    p->value = p->start;
    p->anchor = p->start;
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

/* The anchor once count (a multiple of EXPON_GROUP) samples of the segment have passed. */
static inline double expon_anchor(const sp_expon* p, double anchor, uint32_t count)
{
    /* Every 4096 samples the anchor is computed from the start value again, so the rounding of at
       most 511 multiplications by r^8 can add up. The block path has to refresh at the same counts
       to give the same samples. */
    if (count % EXPON_ANCHOR_EVERY == 0) return (double)p->value * exp(p->log_ratio * (double)count);
    return anchor * p->power8;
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
        *out = (float)(p->anchor * p->powers[p->count % EXPON_GROUP]);
        p->count += 1;
        /* The anchor moves only when count enters a new group of eight. At count 19, for instance,
           it is start * r^16, and the output multiplies it by r^3. */
        if (p->count % EXPON_GROUP == 0) p->anchor = expon_anchor(p, p->anchor, p->count);
    } else {
        *out = p->end;
    }
    return 1;
}

/* A sample without a trigger changes only count and the anchor, and neither when its output is
   not finite: the record is copied for the guard only at a trigger. */
int sp_expon_compute(sp_data* sp, sp_expon* p, float* in, float* out)
{
    if (*in == 0.0f) {
        if (p->idle) {
            *out = 0.0f;
        } else if (p->count < p->steps) {
            const float y = (float)(p->anchor * p->powers[p->count % EXPON_GROUP]);
            /* A sample that is not finite does not advance the segment, which has the same effect
               as restoring a saved record. */
            if (isfinite(y)) {
                p->count += 1;
                if (p->count % EXPON_GROUP == 0) p->anchor = expon_anchor(p, p->anchor, p->count);
            }
            *out = isfinite(y) ? y : 0.0f;
        } else {
            *out = isfinite(p->end) ? p->end : 0.0f;
        }
        return 1;
    }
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
    p->slope = 2.0 / (double)sp->sampleRate;
    p->increment = (float)p->slope;
    p->steps = sp_trunc_u32(0.5f * sr);
    p->count = 0;
    p->idle = 1;
    return 1;
}

static inline int line_compute_unguarded(sp_data* sp, sp_line* p, float* in, float* out)
{
    if (*in != 0.0f) {
        p->value = p->start;
        /* value and slope stay fixed for the whole segment and each sample is value + count *
           slope, so rounding does not build up. From 0 to 1 in 24000 samples, count 12000 gives
           0.5. A duration of 0 makes the slope infinite or NaN, but steps is then 0 and the output
           is end at once. */
        p->slope = ((double)p->end - (double)p->start) / ((double)p->duration * (double)sp->sampleRate);
        p->increment = (float)p->slope;
        p->count = 0;
        p->idle = 0;
        p->steps = sp_trunc_u32(p->duration * (float)sp->sampleRate);
    }
    if (p->idle) {
        *out = 0.0f;
    } else if (p->count < p->steps) {
        *out = (float)((double)p->value + (double)p->count * p->slope);
        p->count += 1;
    } else {
        *out = p->end;
    }
    return 1;
}

/* As sp_expon_compute: the record is copied for the guard only at a trigger. */
int sp_line_compute(sp_data* sp, sp_line* p, float* in, float* out)
{
    if (*in == 0.0f) {
        if (p->idle) {
            *out = 0.0f;
        } else if (p->count < p->steps) {
            const float y = (float)((double)p->value + (double)p->count * p->slope);
            if (isfinite(y)) p->count += 1;
            *out = isfinite(y) ? y : 0.0f;
        } else {
            *out = isfinite(p->end) ? p->end : 0.0f;
        }
        return 1;
    }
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
    /* With an exponent_step of 0 the curve term 1 - exp(0) is 0, so the output stays at
       initialValue until the first trigger. */
    p->exponent_step = 0.0f;
    p->linear = 0;
    return 1;
}

static inline int tseg_compute_unguarded(sp_data* sp, sp_tseg* p, float* in, float* out)
{
    if (*in != 0.0f) {
        /* Each segment starts from the current value, so segments follow one another without a
           jump. */
        p->begin = p->value;
        p->count = 0;
        p->steps = sp_trunc_u32(p->duration * (float)sp->sampleRate);
        /* A curve of 0 would make the scale below divide by 1 - exp(0) = 0, so it gets a
           straight-line path of its own. */
        p->linear = p->curve == 0.0f;
        if (p->steps <= 1) {
            /* No room for a curve: the segment is a jump to its end. */
            p->value = p->end;
            p->count = p->steps;
        } else if (p->linear) {
            p->scale = 1.0f;
            p->exponent_step = 0.0f;
        } else {
            /* Makes the curve cover the whole way at count steps - 1. For a curve of -3 the scale
               is about 1.0524 and the segment is 82 percent done at its middle; for +3 it is 18
               percent done there. */
            p->scale = (float)(1.0 / (1.0 - exp((double)p->curve)));
            p->exponent_step = p->curve / (float)(p->steps - 1);
        }
    }
    if (p->count < p->steps) {
        /* The last sample takes end itself, free of rounding. With 5 steps the counts 0 to 4 stand
           at 0, 1/4, 1/2, 3/4 and 1 of the way, so the first sample repeats the old level. */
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

/* The input sample is read into x before out is written, so a block may be computed in place. */
SP_ENV_BLOCK(tadsr)
SP_ENV_BLOCK(tenvx)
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

static inline int same_bits(float x, float y)
{
    /* Compares patterns, not values, so 0 and -0 count as different. The settled-level test in the
       adsr paths thus accepts only a step that changes nothing at all. */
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
    /* The gate's pattern twice side by side, so that each 64-bit XOR checks two samples and each
       pass four. The XOR is 0 only when all bits agree; the loop after it finds the exact end
       inside the group that failed. */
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
    /* Copying with memcpy lets out start at any address, without the alignment a store through a
       vector pointer would assume. */
    const sp_env_v4f v = {y, y, y, y};
    int i = from;
    for (; i + 4 <= end; i += 4) memcpy(out + i, &v, sizeof v);
    for (; i < end; ++i) out[i] = y;
}

/* ---- sp_line and sp_expon block paths ----
   A trigger sample runs the one-sample path; a run of samples without a trigger computes the
   segment's samples side by side, each with the one-sample path's arithmetic, then fills the
   rest with the end value (or 0 before the first trigger). Every sample of a segment lies between
   its start and end (to the rounding of double precision), so with both below SP_SEG_LARGEST in
   magnitude and the slope or ratio finite no output can fail the guard; other segments run
   sample by sample through the guarded one-sample path. */

#define SP_SEG_LARGEST 3e38f

typedef double sp_seg_v4d __attribute__((vector_size(32)));
typedef int64_t sp_seg_v4l __attribute__((vector_size(32)));
typedef float sp_seg_v4f __attribute__((vector_size(16)));

#define SP_SEG_SPLAT(x) ((sp_seg_v4d){(x), (x), (x), (x)})
#define SP_SEG_STORE(out, v)                                            \
    do {                                                                \
        const sp_seg_v4f f_ = __builtin_convertvector((v), sp_seg_v4f); \
        memcpy((out), &f_, sizeof f_);                                  \
    } while (0)

/* The end of the run of zero samples (of either sign) from in[from] on, before n. */
static inline __attribute__((always_inline)) int zero_run_end(const float* in, int from, int n)
{
    int i = from;
#if defined(__SSE2__)
    /* Dropping the sign bit makes -0 count as zero, as it does in the one-sample test against
       0.0f. Sixteen samples are joined with OR, so a single comparison shows whether one of them
       has a bit left. */
    const __m128i magnitude = _mm_set1_epi32(INT32_MAX);
    for (; i + 16 <= n; i += 16) {
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128((const __m128i*)(const void*)(in + i)),
                                                      _mm_loadu_si128((const __m128i*)(const void*)(in + i + 4))),
                                         _mm_or_si128(_mm_loadu_si128((const __m128i*)(const void*)(in + i + 8)),
                                                      _mm_loadu_si128((const __m128i*)(const void*)(in + i + 12))));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, magnitude), _mm_setzero_si128())) != 0xffff) break;
    }
#endif
    for (; i + 4 <= n; i += 4) {
        uint64_t half[2];
        memcpy(half, in + i, sizeof half);
        if (((half[0] | half[1]) & 0x7fffffff7fffffffull) != 0) break;
    }
    while (i < n && in[i] == 0.0f) ++i;
    return i;
}

static inline int seg_in_range(float start, float end)
{
    /* NaN and infinity fail these comparisons too, so no separate finite test is needed. The limit
       lies below the largest float, about 3.4e38, which leaves room for rounding. */
    return fabsf(start) < SP_SEG_LARGEST && fabsf(end) < SP_SEG_LARGEST;
}

static inline int line_in_range(const sp_line* p)
{
    return seg_in_range(p->value, p->end) && isfinite(p->slope);
}

static inline int expon_in_range(const sp_expon* p)
{
    /* power8 is tested by itself, because a very short, steep segment can have a finite log_ratio
       and still overflow r^8. */
    return seg_in_range(p->value, p->end) && isfinite(p->log_ratio) && isfinite(p->power8);
}

/* m samples of the segment from count on into out. */
static inline __attribute__((always_inline)) void line_run(sp_line* p, float* out, int m)
{
    /* The caller keeps m within the samples left in the segment. at0 and at1 hold sample numbers,
       which a double represents exactly, so adding 8 gives the same lanes as converting each count
       afresh. */
    const double origin = (double)p->value, slope = p->slope;
    const sp_seg_v4d origin4 = SP_SEG_SPLAT(origin), slope4 = SP_SEG_SPLAT(slope);
    const double c = (double)p->count;
    sp_seg_v4d at0 = {c, c + 1.0, c + 2.0, c + 3.0};
    sp_seg_v4d at1 = at0 + 4.0;
    int k = 0;
    for (; k + 8 <= m; k += 8) {
        SP_SEG_STORE(out + k, origin4 + at0 * slope4);
        SP_SEG_STORE(out + k + 4, origin4 + at1 * slope4);
        at0 += 8.0;
        at1 += 8.0;
    }
    uint32_t count = p->count + (uint32_t)k;
    for (; k < m; ++k, ++count) out[k] = (float)(origin + (double)count * slope);
    p->count = count;
}

/* Eight samples at out + k from the anchor and the next one. */
#define EXPON_GROUP_STORE(next)                                                                            \
    do {                                                                                                   \
        const sp_seg_v4l now_ = (sp_seg_v4l)SP_SEG_SPLAT(anchor), later_ = (sp_seg_v4l)SP_SEG_SPLAT(next); \
        SP_SEG_STORE(out + k, (sp_seg_v4d)((now_ & keepLow) | (later_ & ~keepLow)) * low);                 \
        SP_SEG_STORE(out + k + 4, (sp_seg_v4d)((now_ & keepHigh) | (later_ & ~keepHigh)) * high);          \
        anchor = (next);                                                                                   \
    } while (0)

/* As line_run. Eight samples from any count take the anchor up to the next multiple of 8 and the
   one after it, each lane its own, times r to the powers from count % 8 on. */
static inline __attribute__((always_inline)) void expon_run(sp_expon* p, float* out, int m)
{
    double anchor = p->anchor;
    uint32_t count = p->count;
    /* shift stays the same for every whole group, as count moves by 8. With shift 3 the lanes use
       r^3 to r^7 and then r^0 to r^2; keep is 5, so the first five lanes take the present anchor
       and the other three the next one. With shift 0 all eight take the present anchor. */
    const uint32_t shift = count % EXPON_GROUP;
    sp_seg_v4d low, high;
    memcpy(&low, p->powers + shift, sizeof low);
    memcpy(&high, p->powers + shift + 4, sizeof high);
    /* Lanes before the next multiple of 8 keep the anchor. */
    const int64_t keep = (int64_t)EXPON_GROUP - (int64_t)shift;
    /* A true comparison fills its lane with ones, so the result serves directly as a bit mask. */
    const sp_seg_v4l keepLow = (sp_seg_v4l){0, 1, 2, 3} < keep;
    const sp_seg_v4l keepHigh = (sp_seg_v4l){4, 5, 6, 7} < keep;
    const double power8 = p->power8;
    int k = 0;
    while (k + EXPON_GROUP <= m) {
        /* The groups before the next anchor formed afresh take r^8 each; that one, through exp. */
        const uint32_t base = count - shift + EXPON_GROUP;
        /* Samples that can go by before a group needs a fresh anchor. From count 0, base is 8 and
           plain is 4088: 511 groups by multiplication, then the 512th, whose next anchor falls on
           4096. The outer remainder turns 4096 into 0 when base is itself such a multiple. */
        const int plain = (int)((EXPON_ANCHOR_EVERY - base % EXPON_ANCHOR_EVERY) % EXPON_ANCHOR_EVERY);
        int end = m - (m - k) % EXPON_GROUP;
        if (end - k > plain) end = k + plain;
        for (; k < end; k += EXPON_GROUP) {
            const double next = anchor * power8;
            EXPON_GROUP_STORE(next);
        }
        /* p->count still holds its value from the start of the run, as it is written only at the
           end. */
        count = p->count + (uint32_t)k;
        if (k + EXPON_GROUP > m) break;
        const double next = expon_anchor(p, anchor, count - shift + EXPON_GROUP);
        EXPON_GROUP_STORE(next);
        k += EXPON_GROUP;
        count += EXPON_GROUP;
    }
    for (; k < m; ++k) {
        out[k] = (float)(anchor * p->powers[count % EXPON_GROUP]);
        count += 1;
        /* The tail can cross into a new group too. The anchor stored below must belong to the
           group that count is in, or neither path could continue the segment correctly. */
        if (count % EXPON_GROUP == 0) anchor = expon_anchor(p, anchor, count);
    }
    p->anchor = anchor;
    p->count = count;
}

#undef EXPON_GROUP_STORE

/* The block: triggers through the one-sample path, the segment's runs through `run`. */
#define SP_SEGMENT_BLOCK_BODY(name, run)                                                 \
    int i = 0;                                                                           \
    while (i < n) {                                                                      \
        if (in[i] != 0.0f) { /* a trigger */                                             \
            float x = in[i];                                                             \
            sp_##name##_compute(sp, p, &x, &out[i]);                                     \
            ++i;                                                                         \
            continue;                                                                    \
        }                                                                                \
        const int j = zero_run_end(in, i, n);                                            \
        if (!p->idle && p->count < p->steps) {                                           \
            if (!name##_in_range(p)) {                                                   \
                for (; i < j; ++i) {                                                     \
                    float x = 0.0f;                                                      \
                    sp_##name##_compute(sp, p, &x, &out[i]);                             \
                }                                                                        \
                continue;                                                                \
            }                                                                            \
            const uint32_t left = p->steps - p->count;                                   \
            const int m = (uint32_t)(j - i) < left ? j - i : (int)left;                  \
            run(p, out + i, m);                                                          \
            i += m;                                                                      \
        }                                                                                \
        if (i < j) fill(out, i, j, p->idle || !isfinite(p->end) ? 0.0f : p->end);        \
        i = j;                                                                           \
    }

#if defined(SP_SIMD_AVX2)
/* The same body built a second time for AVX2. line_run, expon_run and zero_run_end are forced
   inline so that they are compiled with this function's instruction set. */
#define SP_SEGMENT_BLOCK_WIDE(name)                                                                          \
    static SP_AVX2 void name##_block_avx2(sp_data* sp, sp_##name* p, const float* in, float* out, int n)  \
    {                                                                                                        \
        SP_SEGMENT_BLOCK_BODY(name, name##_run)                                                              \
    }
#define SP_SEGMENT_BLOCK_DISPATCH(name)            \
    if (sp_simd_avx2()) {                          \
        name##_block_avx2(sp, p, in, out, n);      \
        return 1;                                  \
    }
#else
/* Without the wide build both macros are empty and the baseline function does all the work. */
#define SP_SEGMENT_BLOCK_WIDE(name)
#define SP_SEGMENT_BLOCK_DISPATCH(name)
#endif

#define SP_SEGMENT_BLOCK(name)                                                                         \
    static void name##_block_baseline(sp_data* sp, sp_##name* p, const float* in, float* out, int n) \
    {                                                                                                  \
        SP_SEGMENT_BLOCK_BODY(name, name##_run)                                                        \
    }                                                                                                  \
    SP_SEGMENT_BLOCK_WIDE(name)                                                                        \
    int sp_##name##_compute_block(sp_data* sp, sp_##name* p, const float* in, float* out, int n)       \
    {                                                                                                  \
        SP_SEGMENT_BLOCK_DISPATCH(name)                                                                \
        name##_block_baseline(sp, p, in, out, n);                                                      \
        return 1;                                                                                      \
    }

SP_SEGMENT_BLOCK(line)
SP_SEGMENT_BLOCK(expon)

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
        /* These branches mirror adsr_compute_unguarded in the same order; a change to one needs
           the same change in the other. */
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
            /* -1 is only a mark inside this loop; the real mode is put back before it can reach
               the record. */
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
            /* A one-pole approach ends like this in single precision: once the change rounds away,
               y comes back with the same bits. The attack is not tested, since it may still have
               to switch to the decay. */
            if (same_bits(y, y0) && isfinite(y)) {
                /* A fixed point of the step: while the gate holds, every sample is this one and
                   nothing else changes. */
                prevGate = gate;
                out[i] = y;
                const int end = same_gate_end(in, i + 1, n, gate);
                fill(out, i + 1, end, y);
                /* The loop's own ++i then moves on to end, the first sample with another gate. */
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
            /* The gate of the rejected sample is forgotten as well, so the next one is compared
               with the gate before it. */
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

/* Tells, without computing a block, whether a constant gate would give a constant output: 1 with
   the value in *level, or 0 with the record and *level untouched. */
int sp_adsr_hold(sp_data* sp, sp_adsr* p, float gate, float* level)
{
    (void)sp;
    /* The block path's first sample takes the decay step only for these (no new attack or
       release); the level is then its fixed point. */
    if (p->mode != 2 && p->mode != 4) return 0;
    /* The first test stands for a release about to start, the second for an attack. In mode 2 a
       higher gate passes, as it only moves the target, and the bit comparison below then decides. */
    if (p->prev_gate > gate || (p->prev_gate < gate && p->mode != 2)) return 0;
    const float y = p->b * (gate * p->sustain) + p->a * p->y;
    if (!same_bits(y, p->y) || !isfinite(y)) return 0;
    /* Only the gate needs recording, as a computed sample would do; y, a, b and mode would come
       out unchanged. */
    p->prev_gate = gate;
    *level = y;
    return 1;
}

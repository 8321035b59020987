/* Computes control signals one sample per call: clocks, table steppers, gates, counters, held
   values and a beat repeater. Each module keeps its state in its own record, which its init must
   fill before the first compute. The metro clock counts absolute frames and derives each beat from
   an anchor, while the simpler clocks reload a countdown at each trigger. Modules that read tables
   or call back keep the pointers given to init, so what these point at must outlive their use. The
   repeater alone owns a buffer, taken in init and freed in destroy. */
#define _POSIX_C_SOURCE 200809L

#include "Tonewright/Native/DSP/sp_trigger.h"
#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_in.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "Tonewright/Native/DSP/sp_lifecycle.h"
#include "Tonewright/Native/DSP/sp_time.h"

/* sp_rpt is not in this list: it has a buffer to free, so its create and destroy are written out
   below. */
SP_PLAIN_LIFECYCLE(metro)
SP_PLAIN_LIFECYCLE(dmetro)
SP_PLAIN_LIFECYCLE(clock)
SP_PLAIN_LIFECYCLE(tseq)
SP_PLAIN_LIFECYCLE(dtrig)
SP_PLAIN_LIFECYCLE(slice)
SP_PLAIN_LIFECYCLE(maygate)
SP_PLAIN_LIFECYCLE(count)
SP_PLAIN_LIFECYCLE(tdiv)
SP_PLAIN_LIFECYCLE(tgate)
SP_PLAIN_LIFECYCLE(thresh)
SP_PLAIN_LIFECYCLE(timer)
SP_PLAIN_LIFECYCLE(tevent)
SP_PLAIN_LIFECYCLE(switch)
SP_PLAIN_LIFECYCLE(samphold)
SP_PLAIN_LIFECYCLE(trand)
SP_PLAIN_LIFECYCLE(tin)
SP_PLAIN_LIFECYCLE(incr)

/* sp_rand scaled to 0 ... 1 (2^-31). */
static double unit_random(sp_data* sp)
{
    return (double)sp_rand(sp) * (1.0 / 2147483648.0);
}

/* Samples until the next trigger of a clock, counted down after the trigger sample:
   trunc(samples), at least 1 (a trigger every sample). */
static int32_t period_counter(double samples)
{
    const int32_t n = sp_trunc_i32(samples);
    /* The callers subtract 1 on the trigger sample itself, so 3 gives triggers at samples 0, 3 and
       6. A 0 would step to -1 and miss their test for 0. */
    return n < 1 ? 1 : n;
}

/* ---- clocks ---- */

/* The tempo in beats per minute that a frequency stands for: a float T with T / 60 = freq in
   single precision (as bpm2rate divides), of those nearest 60 * freq the one with the fewest
   significant bits, so 100 bpm gives back 100 and not 99.9999976; 0 when there is none. */
static int significant_bits(float x)
{
    uint32_t bits;
    uint32_t mantissa;
    memcpy(&bits, &x, sizeof bits);
    mantissa = bits & 0x7FFFFFu;
    /* Normal numbers have an implicit leading bit that must be added; subnormal ones have none. */
    if ((bits & 0x7F800000u) != 0) mantissa |= 0x800000u;
    /* The zero case comes first because __builtin_ctz is undefined for 0. For 100 the mantissa is
       0xC80000 with 19 trailing zeros, so the result is 5 (binary 1100100 without its trailing
       zeros). */
    return mantissa == 0 ? 0 : 24 - __builtin_ctz(mantissa);
}

static float metro_tempo(float freq)
{
    const float nearest = (float)((double)freq * 60.0);
    const float candidates[3] = {nearest, nextafterf(nearest, 0.0f), nextafterf(nearest, INFINITY)};
    float best = 0.0f;
    /* Above the largest possible count of 24, so the first candidate that fits is taken; on a tie
       the earlier one, nearest first, stays. */
    int bestBits = 100;
    for (int i = 0; i < 3; ++i) {
        const float c = candidates[i];
        if (!(c > 0.0f) || !isfinite(c)) continue;
        const float back = c / 60.0f;
        if (back != freq) continue;
        const int bits = significant_bits(c);
        if (bits < bestBits) {
            best = c;
            bestBits = bits;
        }
    }
    return best;
}

/* The period of a frequency, period_num / period_den frames; period_den 0 (held) for a frequency
   that is not positive and finite. */
static void metro_period(const sp_data* sp, sp_metro* p, float freq)
{
    const double sr = (double)sp->sampleRate;
    p->period_freq = freq;
    p->period_num = 0.0;
    p->period_den = 0.0;
    if (!(freq > 0.0f) || !isfinite(freq) || !(sr > 0.0)) return;
    const float tempo = metro_tempo(freq);
    if (tempo > 0.0f) {
        /* At 44100 Hz and 100 bpm this is 2646000 / 100, a period of 26460 frames. */
        p->period_num = 60.0 * sr;
        p->period_den = (double)tempo;
    } else {
        p->period_num = sr;
        p->period_den = (double)freq;
    }
}

/* The frame of beat k: the anchor's frame plus round((k - anchor_beats) * period), the product
   taken before the division so that whole beats at a whole-frame tempo are exact. */
static int64_t metro_target(const sp_metro* p, int64_t k)
{
    /* Each beat is rounded from the anchor, not from the beat before, so rounding errors do not
       add up. At 44100 Hz and 130 bpm the period is 20353.85 frames, and beats 1 to 4 fall on
       20354, 40708, 61062 and 81415. */
    const double frames = round((((double)k - p->anchor_beats) * p->period_num) / p->period_den);
    /* The negated test also catches NaN, and the second one keeps the sum below from overflowing;
       both turn into a beat that is never reached. */
    if (!(frames < 9.0e18) || frames >= (double)(INT64_MAX - p->anchor_frame)) return INT64_MAX;
    return p->anchor_frame + (int64_t)frames;
}

/* Counting NaN as equal to NaN keeps a NaN frequency from retiming the clock on every sample. */
static int same_float(float a, float b)
{
    return a == b || (a != a && b != b);
}

/* A new frequency at frame n: the fraction of the beat reached so far is kept (0 to 1 beat to
   go) and the next beats are counted from n at the new period. */
static void metro_retime(const sp_data* sp, sp_metro* p)
{
    const int64_t n = p->frame;
    double reached = p->anchor_beats;
    double remaining;
    /* This needs the old period, so it must come before metro_period replaces it. While held, no
       beats are added and the fraction stays as it was. */
    if (p->period_den > 0.0) reached += ((double)(n - p->anchor_frame) * p->period_den) / p->period_num;
    remaining = (double)p->beat - reached;
    if (!(remaining > 0.0)) remaining = 0.0;
    if (remaining > 1.0) remaining = 1.0;
    p->anchor_frame = n;
    p->beat = 1;
    /* The next beat is numbered 1, so the fraction already reached becomes the anchor's beat
       count. A quarter beat into a period of 26460, remaining is 0.75; at a new period of 52920
       the beat falls 39690 frames from n. */
    p->anchor_beats = 1.0 - remaining;
    metro_period(sp, p, p->freq);
    if (p->period_den <= 0.0) p->next_frame = INT64_MAX;
    else if (p->period_num < p->period_den) p->next_frame = n;
    else p->next_frame = metro_target(p, 1);
}

/* After the trigger at frame n: the next beat. */
static void metro_advance(sp_metro* p)
{
    const int64_t n = p->frame;
    /* Counted even while held, so a clock that starts held has a full beat to go when a frequency
       arrives. */
    p->beat += 1;
    if (p->period_den <= 0.0) return; /* held: the next beat waits for a frequency */
    if (p->period_num < p->period_den) {
        /* More than one beat a sample: every sample triggers, counted afresh from the next. */
        p->anchor_frame = n + 1;
        p->anchor_beats = 0.0;
        p->beat = 0;
        p->next_frame = n + 1;
        return;
    }
    p->next_frame = metro_target(p, p->beat);
    /* With a period close to one frame, or after the forced first trigger, the rounded target may
       not lie ahead; the next beat is then put on the next sample. */
    if (p->next_frame <= n) p->next_frame = n + 1;
}

int sp_metro_init(sp_data* sp, sp_metro* p)
{
    p->freq = 2.0f;
    p->initial_phase = 0.0f;
    p->phase = 0.0f;
    /* Forces a trigger on the first sample even if the frequency set by then holds the clock. */
    p->first = 1;
    p->one_over_sr = (float)(1.0 / (double)sp->sampleRate);
    metro_period(sp, p, p->freq);
    p->frame = 0;
    p->anchor_frame = 0;
    p->anchor_beats = 0.0;
    p->beat = 0;
    p->next_frame = p->period_den > 0.0 ? 0 : INT64_MAX;
    return 1;
}

int sp_metro_compute(sp_data* sp, sp_metro* p, float* in, float* out)
{
    (void)in;
    /* Retiming comes before the test below because it can place a beat on the current frame. */
    if (!same_float(p->freq, p->period_freq)) metro_retime(sp, p);
    if (p->first != 0 || p->frame >= p->next_frame) {
        *out = 1.0f;
        p->first = 0;
        metro_advance(p);
    } else {
        *out = 0.0f;
    }
    p->frame += 1;
    return 1;
}

int sp_dmetro_init(sp_data* sp, sp_dmetro* p)
{
    (void)sp;
    p->time = 1.0f;
    p->counter = 0;
    return 1;
}

int sp_dmetro_compute(sp_data* sp, sp_dmetro* p, float* in, float* out)
{
    (void)in;
    *out = 0.0f;
    if (p->counter == 0) {
        *out = 1.0f;
        p->counter = period_counter((double)(p->time * (float)sp->sampleRate));
    }
    p->counter -= 1;
    return 1;
}

int sp_clock_init(sp_data* sp, sp_clock* p)
{
    (void)sp;
    p->bpm = 120.0f;
    p->subdiv = 1.0f;
    p->counter = 0;
    return 1;
}

int sp_clock_compute(sp_data* sp, sp_clock* p, float* trigger, float* out)
{
    *out = 0.0f;
    /* The counter is reloaded only here, so a change of bpm or subdiv takes effect from the next
       trigger. An outside trigger drops what is left of the running period. */
    if (p->counter == 0 || *trigger != 0.0f) {
        *out = 1.0f;
        /* 120 bpm with subdiv 4 at 44100 Hz gives 5512.5, so a trigger every 5512 samples. A zero
           bpm or subdiv divides to infinity, which saturates to the longest count. */
        p->counter = period_counter((60.0 / ((double)p->bpm * (double)p->subdiv)) * (double)sp->sampleRate);
    }
    p->counter -= 1;
    return 1;
}

/* ---- sequencers ---- */

int sp_tseq_init(sp_data* sp, sp_tseq* p, sp_ftbl* values)
{
    (void)sp;
    p->table = values;
    p->value = 0.0f;
    /* One before the first entry, so the first trigger without shuffle plays entry 0. */
    p->pos = -1;
    p->shuffle = 0;
    return 1;
}

int sp_tseq_compute(sp_data* sp, sp_tseq* p, float* trigger, float* out)
{
    const uint64_t n = p->table->size;
    /* An empty table leaves the value as it is and avoids a remainder by zero. */
    if (*trigger != 0.0f && n > 0) {
        if (p->shuffle != 0)
            p->pos = (int)(sp_rand(sp) % n);
        else
            p->pos = (int)((uint64_t)(p->pos + 1) % n);
        p->value = p->table->table[p->pos];
    }
    *out = p->value;
    return 1;
}

int sp_dtrig_init(sp_data* sp, sp_dtrig* p, sp_ftbl* durations)
{
    (void)sp;
    p->table = durations;
    p->counter = 0;
    p->pos = 0;
    p->running = 0;
    p->loop = 0;
    p->delay = 0.0f;
    p->scale = 1.0f;
    return 1;
}

int sp_dtrig_compute(sp_data* sp, sp_dtrig* p, float* start, float* out)
{
    const float sr = (float)sp->sampleRate;
    /* Starts over from the first entry even while running, so a start input held at 1 restarts on
       every sample. */
    if (*start == 1.0f) {
        p->running = 1;
        p->pos = 0;
        p->counter = sp_trunc_u32(p->delay * sr);
    }
    /* Without loop, pos reaches the table size right after the last trigger, so the last duration
       is not waited out. */
    if (p->pos >= p->table->size || p->running == 0) {
        *out = 0.0f;
        return 0;
    }
    if (p->counter != 0) {
        *out = 0.0f;
        p->counter -= 1;
        return 1;
    }
    *out = 1.0f;
    /* A duration shorter than one sample triggers again on the next sample. */
    p->counter = sp_trunc_u32(p->scale * p->table->table[p->pos] * sr - 1.0f);
    /* The entry just read is the time from this trigger to the next. A duration of 100 samples
       loads 99: 99 silent samples follow, then the trigger. */
    p->pos += 1;
    if (p->loop != 0) p->pos = (uint32_t)(p->pos % p->table->size);
    return 1;
}

int sp_slice_init(sp_data* sp, sp_slice* p, sp_ftbl* starts, sp_ftbl* sound)
{
    (void)sp;
    p->starts = starts;
    p->sound = sound;
    p->id = 0;
    p->pos = 0;
    p->end = 0;
    return 1;
}

int sp_slice_compute(sp_data* sp, sp_slice* p, float* trigger, float* out)
{
    const uint64_t soundLength = p->sound->size;
    (void)sp;
    *out = 0.0f;
    /* An id outside the table ignores the trigger, and a slice already playing goes on. */
    if (*trigger != 0.0f && p->id < p->starts->size) {
        /* A slice ends where the next one starts, the last one at the end of the sound. A start at
           or past that end plays nothing. */
        p->pos = sp_trunc_u32(p->starts->table[p->id]);
        p->end = (uint64_t)p->id + 1 < p->starts->size ? sp_trunc_u32(p->starts->table[p->id + 1])
                                                       : sp_trunc_u32((double)soundLength);
        /* Slice positions past the sound stop at its end. */
        if (p->end > soundLength) p->end = sp_trunc_u32((double)soundLength);
    }
    if (p->pos < p->end) {
        *out = p->sound->table[p->pos];
        p->pos += 1;
    }
    return 1;
}

/* ---- trigger logic ---- */

int sp_maygate_init(sp_data* sp, sp_maygate* p)
{
    (void)sp;
    p->prob = 0.0f;
    p->gate = 0.0f;
    p->mode = 0;
    return 1;
}

int sp_maygate_compute(sp_data* sp, sp_maygate* p, float* trigger, float* out)
{
    if (*trigger != 0.0f) {
        /* Drawn once for each trigger and kept, so mode 0 holds the result until the next trigger
           decides again. */
        p->gate = unit_random(sp) <= (double)p->prob ? 1.0f : 0.0f;
        *out = p->gate;
    } else {
        *out = p->mode == 0 ? p->gate : 0.0f;
    }
    return 1;
}

int sp_count_init(sp_data* sp, sp_count* p)
{
    (void)sp;
    p->count = 4;
    p->current = -1;
    p->mode = 0;
    return 1;
}

int sp_count_compute(sp_data* sp, sp_count* p, float* trigger, float* out)
{
    (void)sp;
    if (*trigger != 0.0f) {
        /* Taken in 64 bits so that adding 1 to INT32_MAX cannot overflow. */
        const int64_t next = (int64_t)p->current + 1;
        if (p->mode == 0) {
            /* A count of 0 would be a zero divisor, so it counts up without looping and stops at
               INT32_MAX. */
            if (p->count == 0)
                p->current = next > INT32_MAX ? INT32_MAX : (int32_t)next;
            else
                p->current = (int32_t)(next % p->count);
        } else if (p->current != -2) {
            /* With count 4 this gives 0, 1, 2, 3 and then -2, which the test above makes final
               until init. */
            p->current = next < p->count ? (int32_t)next : -2;
        }
    }
    *out = (float)p->current;
    return 1;
}

int sp_tdiv_init(sp_data* sp, sp_tdiv* p)
{
    (void)sp;
    p->num = 2;
    p->counter = 0;
    p->offset = 0;
    return 1;
}

int sp_tdiv_compute(sp_data* sp, sp_tdiv* p, float* trigger, float* out)
{
    (void)sp;
    *out = 0.0f;
    if (*trigger != 0.0f) {
        if (p->counter == p->offset) *out = 1.0f;
        /* With num 2, offset 0 passes the first, third and fifth triggers, offset 1 the second and
           fourth. A num of 0 keeps the counter at 0 instead of dividing by it. */
        p->counter = p->num != 0 ? (p->counter + 1) % p->num : 0;
    }
    return 1;
}

int sp_tgate_init(sp_data* sp, sp_tgate* p)
{
    (void)sp;
    p->time = 0.0f;
    p->timer = 0;
    return 1;
}

int sp_tgate_compute(sp_data* sp, sp_tgate* p, float* trigger, float* out)
{
    *out = 0.0f;
    /* A new trigger reloads the timer rather than adding to it. The trigger sample counts as part
       of the gate, and a time under one sample opens none. */
    if (*trigger != 0.0f) p->timer = sp_trunc_u32(p->time * (float)sp->sampleRate);
    if (p->timer != 0) {
        *out = 1.0f;
        p->timer -= 1;
    }
    return 1;
}

int sp_thresh_init(sp_data* sp, sp_thresh* p)
{
    (void)sp;
    p->first = 1;
    p->prev = 0.0f;
    p->thresh = 0.0f;
    p->mode = 0.0f;
    return 1;
}

int sp_thresh_compute(sp_data* sp, sp_thresh* p, float* in, float* out)
{
    const float x = *in;
    const float t = p->thresh;
    int rising;
    int falling;
    (void)sp;
    /* There is no earlier sample to compare with yet, so the first one is only recorded. */
    if (p->first != 0) {
        *out = 0.0f;
        p->prev = x;
        p->first = 0;
        return 1;
    }
    /* A value equal to thresh counts as the side being left: with thresh 0, the inputs 0.5, 0, 0.5
       give no fall but a rise on the last one. */
    rising = x > t && p->prev <= t;
    falling = x < t && p->prev >= t;
    switch (sp_trunc_i32(p->mode)) {
    case 0: *out = rising ? 1.0f : 0.0f; break;
    case 1: *out = falling ? 1.0f : 0.0f; break;
    case 2: *out = (rising || falling) ? 1.0f : 0.0f; break;
    /* Leaves before prev is updated, so the next valid mode compares with the last sample taken
       under a valid mode. */
    default: return 0;
    }
    p->prev = x;
    return 1;
}

int sp_timer_init(sp_data* sp, sp_timer* p)
{
    (void)sp;
    p->running = 0;
    p->count = 0;
    p->time = 0.0f;
    return 1;
}

int sp_timer_compute(sp_data* sp, sp_timer* p, float* trigger, float* out)
{
    if (*trigger != 0.0f) {
        if (p->running == 0) {
            p->running = 1;
            /* The trigger sample counts as 1, so triggers at samples 0 and 3 reach a count of 3,
               which is the distance between them. */
            p->count = 1;
        } else {
            /* This trigger ends the measurement without starting another; the third trigger begins
               the next one. The output keeps the last time meanwhile. */
            p->time = (float)p->count / (float)sp->sampleRate;
            p->running = 0;
        }
    } else if (p->running != 0 && p->count < UINT32_MAX) {
        p->count += 1;
    }
    *out = p->time;
    return 1;
}

int sp_tevent_init(sp_data* sp, sp_tevent* p, void (*reinit)(void*), void (*compute)(void*, float*),
                   void* userData)
{
    (void)sp;
    p->reinit = reinit;
    p->compute = compute;
    p->user_data = userData;
    p->started = 0;
    return 1;
}

int sp_tevent_compute(sp_data* sp, sp_tevent* p, float* trigger, float* out)
{
    (void)sp;
    if (*trigger != 0.0f) {
        /* Runs before compute on the same sample, so the trigger sample already comes from the
           fresh state. */
        p->reinit(p->user_data);
        p->started = 1;
    }
    if (p->started != 0)
        p->compute(p->user_data, out);
    else
        *out = 0.0f;
    return 1;
}

/* ---- trigger-driven values ---- */

int sp_switch_init(sp_data* sp, sp_switch* p)
{
    (void)sp;
    p->state = 0.0f;
    return 1;
}

int sp_switch_compute(sp_data* sp, sp_switch* p, float* trigger, float* in1, float* in2, float* out)
{
    (void)sp;
    /* State 0 selects in1, so the first trigger after init moves to in2, from the trigger sample
       on. */
    if (*trigger != 0.0f) p->state = p->state == 0.0f ? 1.0f : 0.0f;
    *out = p->state == 0.0f ? *in1 : *in2;
    return 1;
}

int sp_samphold_init(sp_data* sp, sp_samphold* p)
{
    (void)sp;
    p->value = 0.0f;
    return 1;
}

int sp_samphold_compute(sp_data* sp, sp_samphold* p, float* trigger, float* in, float* out)
{
    (void)sp;
    if (*trigger != 0.0f) p->value = *in;
    *out = p->value;
    return 1;
}

int sp_samphold_compute_block(sp_data* sp, sp_samphold* p, const float* trigger, const float* in, float* out, int n)
{
    float value = p->value;
    (void)sp;
    for (int i = 0; i < n; ++i) {
        /* Both inputs are read before out[i] is written, which lets out share a buffer with
           either. */
        const float x = in[i];
        value = trigger[i] != 0.0f ? x : value;
        out[i] = value;
    }
    p->value = value;
    return 1;
}

int sp_trand_init(sp_data* sp, sp_trand* p)
{
    (void)sp;
    p->min = 0.0f;
    p->max = 1.0f;
    p->value = 0.0f;
    return 1;
}

static int trand_compute_unguarded(sp_data* sp, sp_trand* p, float* trigger, float* out)
{
    if (*trigger != 0.0f) p->value = p->min + (float)unit_random(sp) * (p->max - p->min);
    *out = p->value;
    return 1;
}

int sp_trand_compute(sp_data* sp, sp_trand* p, float* trigger, float* out)
{
    /* The guard restores only this record; the random number drawn stays used. */
    const sp_trand saved = *p;
    const int result = trand_compute_unguarded(sp, p, trigger, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

int sp_tin_init(sp_data* sp, sp_tin* p)
{
    (void)sp;
    p->fd = STDIN_FILENO;
    p->value = 0.0f;
    p->pending_count = 0;
    return 1;
}

int sp_tin_compute(sp_data* sp, sp_tin* p, float* trigger, float* out)
{
    (void)sp;
    if (*trigger != 0.0f) {
        /* The pending bytes live in the record because one value may arrive over several triggers.
           A failed read or a value that is not finite gives 0 rather than the previous value. */
        if (!sp_in_read_float(p->fd, p->pending, &p->pending_count, &p->value) || !isfinite(p->value))
            p->value = 0.0f;
    }
    *out = p->value;
    return 1;
}

int sp_incr_init(sp_data* sp, sp_incr* p, float value)
{
    (void)sp;
    p->step = 0.1f;
    p->min = 0.0f;
    p->max = 1.0f;
    p->value = value;
    return 1;
}

static int incr_compute_unguarded(sp_data* sp, sp_incr* p, float* in, float* out)
{
    (void)sp;
    if (*in != 0.0f) {
        float v = *in > 0.0f ? p->value + p->step : p->value - p->step;
        /* The upper limit is applied first, so min wins if it is above max. A start value outside
           the range is not limited until the first step. */
        if (v > p->max) v = p->max;
        if (v < p->min) v = p->min;
        p->value = v;
    }
    *out = p->value;
    return 1;
}

int sp_incr_compute(sp_data* sp, sp_incr* p, float* in, float* out)
{
    const sp_incr saved = *p;
    const int result = incr_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* ---- sp_rpt ---- */

int sp_rpt_create(sp_rpt** p)
{
    *p = (sp_rpt*)calloc(1, sizeof(sp_rpt));
    return 1;
}

int sp_rpt_destroy(sp_rpt** p)
{
    /* The buffer goes first, while the record that points to it still exists. */
    if ((*p)->aux.data != NULL) sp_auxdata_free(&(*p)->aux);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_rpt_init(sp_data* sp, sp_rpt* p, float longest)
{
    /* Only whole seconds count: 2.9 becomes 2, or 88200 floats at 44100 Hz. Zero, negative and NaN
       lengths give 0. */
    const double seconds = longest > 0.0f ? trunc((double)longest) : 0.0;
    const uint32_t wanted = sp_trunc_u32(seconds * (double)sp->sampleRate);
    const uint32_t capacity = wanted > SP_MAX_BUFFER_SAMPLES ? SP_MAX_BUFFER_SAMPLES : wanted;
    /* A repeated init replaces the buffer, so the old one is freed first. On the first init this
       relies on the zeroed record from create. */
    if (p->aux.data != NULL) sp_auxdata_free(&p->aux);
    p->play_pos = 0;
    p->write_pos = 0;
    p->running = 0;
    p->count = 4;
    p->reps = 4;
    p->sr = (float)sp->sampleRate;
    p->size = 0;
    p->bpm = 130.0f;
    p->div = 4;
    p->rep = 4;
    sp_auxdata_alloc(&p->aux, (uint64_t)capacity * sizeof(float));
    p->capacity = capacity;
    p->ok = 1;
    p->error = SP_RPT_OK;
    p->errors = 0;
    return 1;
}

const char* sp_rpt_error_text(int error)
{
    switch (error) {
    case SP_RPT_BUFFER_TOO_SHORT: return "Error: not enough memory allocated for buffer.\n";
    case SP_RPT_ZERO_SIZE: return "Error: Size cannot be zero.\n";
    default: return NULL;
    }
}

/* Counted, not printed: this runs on the render thread. */
static int rpt_fail(sp_rpt* p, int error)
{
    p->error = error;
    p->errors += 1;
    p->ok = 0;
    return 0;
}

static int rpt_setup(sp_rpt* p)
{
    /* 130 bpm, div 4 and 44100 Hz give about 5088.46, a repeat of 5088 samples. */
    const double samples = (60.0 / (double)p->bpm) * (double)p->sr / (double)p->div;
    p->reps = p->rep;
    /* The extra 1 leaves room for the fraction dropped below, so size never exceeds capacity.
       Testing the untruncated value catches infinity before it is saturated. */
    if (!(samples < (double)p->capacity + 1.0)) return rpt_fail(p, SP_RPT_BUFFER_TOO_SHORT); /* NaN, infinity */
    p->size = sp_trunc_u32(samples);
    if (p->size == 0) return rpt_fail(p, SP_RPT_ZERO_SIZE);
    p->ok = 1;
    return 1;
}

int sp_rpt_compute(sp_data* sp, sp_rpt* p, float* trigger, float* in, float* out)
{
    float* buffer = (float*)p->aux.data;
    (void)sp;
    /* The set-up runs here only on a trigger, so that reps is current when the count is made from
       it. */
    if (p->ok == 0 || buffer == NULL || (*trigger > 0.0f && !rpt_setup(p))) {
        *out = 0.0f;
        return 0;
    }
    if (*trigger > 0.0f) {
        p->play_pos = 0;
        p->write_pos = 0;
        p->running = 1;
        /* The extra pass is the live one: play and write positions start together, so each sample
           is read back as soon as it is stored. With rep 4 there are 5 passes. */
        p->count = p->reps < INT32_MAX ? p->reps + 1 : INT32_MAX;
    }
    /* Input is stored during the repeats too, so a full buffer ends them and the input passes
       through until the next trigger. For all repeats to sound, rep + 1 divisions must fit in
       capacity. */
    if (p->write_pos >= p->capacity) {
        p->running = 0;
        *out = *in;
        return 1;
    }
    /* Run on every sample so that a change of bpm or div reaches size at once; a bad value
       silences the module even between triggers. */
    if (!rpt_setup(p)) {
        *out = 0.0f;
        return 0;
    }
    buffer[p->write_pos] = *in;
    p->write_pos += 1;
    /* A repetition, once begun, plays to its end. */
    if (p->running != 0 && (p->play_pos != 0 || p->count >= 1)) {
        /* A pass is counted when it begins, so the last one still plays through with count at 0. */
        if (p->play_pos == 0) p->count -= 1;
        *out = buffer[p->play_pos];
        /* Playback never passes the last stored sample, since both positions advance by one and
           only this one wraps. */
        p->play_pos = (p->play_pos + 1) % p->size;
    } else {
        *out = *in;
    }
    return 1;
}

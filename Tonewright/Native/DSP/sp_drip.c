/*
 * Produces a dripping sound one sample at a time: noise scaled by a decaying energy drives three
 * resonators, and their sum is differenced into the output. The one-sample compute applies changed
 * parameters, draws a possible droplet, then steps the resonators. The block compute sends the
 * first sample of each stretch through that path and the rest through drip_run, which repeats the
 * arithmetic on local copies. Both paths advance the seed in sp, so a change to the arithmetic or
 * draw order of one has to be made in the other.
 */
#include "Tonewright/Native/DSP/sp_drip.h"

#include <math.h>

#include "Tonewright/Native/DSP/sp_lifecycle.h"
#include "Tonewright/Native/DSP/sp_math.h"
#include "Tonewright/Native/DSP/sp_time.h"

SP_PLAIN_LIFECYCLE(drip)

static inline float drip_uniform(sp_data* sp)
{
    return 2.0f * (float)sp_rand(sp) * 4.656612873e-10f - 1.0f;
}

/* Feedback coefficient that tunes a resonator to f. 1.997 is twice a pole radius of 0.9985 and a2
   is that radius squared, about 0.997002, so the two constants have to change together. */
static inline float drip_a1(sp_data* sp, float f)
{
    return -1.997f * cosf(f * (float)SP_TWO_PI / (float)sp->sampleRate);
}

/* Puts the parameters at their defaults, so a caller writes its own values after it. The first
   compute still finds two changes: last_damping is 0 against 0.2, which makes system_decay 0.9964,
   and last_freq[2] is 750 against 720. */
int sp_drip_init(sp_data* sp, sp_drip* p, float decay_time)
{
    static const float centers[3] = {450.0f, 600.0f, 750.0f};
    p->amp = 0.3f;
    p->decay_time = decay_time;
    p->intensity = 10.0f;
    p->damping = 0.2f;
    p->energy_return = 0.0f;
    p->freq0 = 450.0f;
    p->freq1 = 600.0f;
    p->freq2 = 720.0f;
    p->last_energy_return = 0.0f;
    p->energy = 60.000004f;
    for (int k = 0; k < 3; ++k) {
        p->y[k][0] = p->y[k][1] = 0.0f;
        p->a1[k] = drip_a1(sp, centers[k]);
        p->gains[k] = 0.2302585f;
        p->centers[k] = centers[k];
        p->last_freq[k] = centers[k];
    }
    p->a2 = 0.99700224f;
    p->history[0] = p->history[1] = 0.0f;
    p->sound_level = 0.95f;
    p->system_decay = 0.996f;
    p->object_count = 10.0f;
    p->last_damping = 0.0f;
    /* A decay time that is not finite and positive falls silent at the first sample. */
    p->countdown = sp_trunc_i32((double)((float)sp->sampleRate * decay_time));
    if (p->countdown < 0) p->countdown = 0;
    return 1;
}

/* A changed parameter: non-zero, finite and different from the value last used. */
static inline int drip_changed(float v, float last)
{
    /* Zero means "no change", not a value to apply. An energy_return of 0.5, then 0, then 0.5
       again adds its 100 only once, because the last used value is still 0.5. */
    return v != 0.0f && isfinite(v) && v != last;
}

int sp_drip_compute(sp_data* sp, sp_drip* p, float* in, float* out)
{
    /* The restart keeps only decay_time; amp, intensity, damping and the frequencies a caller has
       set go back to their defaults. */
    if (*in != 0.0f) sp_drip_init(sp, p, p->decay_time);

    if (drip_changed(p->intensity, p->object_count)) p->object_count = fmaxf(p->intensity, 1.0f);
    const float freqs[3] = {p->freq0, p->freq1, p->freq2};
    for (int k = 0; k < 3; ++k) {
        if (drip_changed(freqs[k], p->last_freq[k])) {
            p->last_freq[k] = freqs[k];
            p->a1[k] = drip_a1(sp, freqs[k]);
        }
    }
    if (drip_changed(p->damping, p->last_damping)) {
        p->last_damping = p->damping;
        /* The energy never grows by itself. */
        p->system_decay = fminf(fmaxf(0.996f + 0.002f * p->damping, 0.0f), 1.0f);
    }
    if (drip_changed(p->energy_return, p->last_energy_return)) {
        p->last_energy_return = p->energy_return;
        p->energy = fminf(fmaxf(p->energy + 200.0f * p->energy_return, 0.0f), 2000.0f);
    }

    /* The count stops at -1. Starting from 24000, the energy is cleared on the 24000th sample and
       again on the next; after that a changed energy_return can bring the sound back. */
    if (p->countdown >= 0) {
        p->countdown -= 1;
        if (p->countdown <= 0) p->energy = 0.0f;
    }
    const float E = p->energy;

    /* This draw is made on every sample. A sample without a droplet takes two draws in all, one
       with a droplet takes five, and drip_run has to use up the same number. */
    if (p->object_count > (float)(sp_rand(sp) & 0x7FFFu)) {
        const uint32_t k = sp_rand(sp) & 3u;
        const float f1 = p->last_freq[1]; /* the last usable freq1 */
        if (k == 0) {
            /* The three branches place the centre relative to the last usable freq1. With 600 Hz
               they give 300 to 600, 450 to 750 and 600 to 900 Hz; k values 2 and 3 share the last
               branch. */
            p->centers[0] = f1 * (0.75f + 0.25f * drip_uniform(sp));
            p->gains[0] = fabsf(drip_uniform(sp));
        } else if (k == 1) {
            p->centers[1] = f1 * (1.0f + 0.25f * drip_uniform(sp));
            p->gains[1] = fabsf(drip_uniform(sp));
        } else {
            p->centers[2] = f1 * (1.25f + 0.25f * drip_uniform(sp));
            p->gains[2] = fabsf(drip_uniform(sp));
        }
    }

    /* Each gain fades while its centre creeps upward. From 0.23 a gain needs about 3620 samples to
       fall to 0.001, and by then the centre has risen about 1.44 times. */
    for (int k = 0; k < 3; ++k) p->gains[k] *= 0.9985f;
    if (p->gains[0] > 0.001f) {
        p->centers[0] *= 1.0001f;
        p->a1[0] = drip_a1(sp, p->centers[0]);
    }
    /* The limit here is 0 instead of 0.001, so this centre goes on rising after the other two
       would have stopped; the finite test on y below deals with where it ends. */
    if (p->gains[1] > 0.0f) {
        p->centers[1] *= 1.0001f;
        p->a1[1] = drip_a1(sp, p->centers[1]);
    }
    if (p->gains[2] > 0.001f) {
        p->centers[2] *= 1.0001f;
        p->a1[2] = drip_a1(sp, p->centers[2]);
    }

    const float X = E * p->system_decay * p->sound_level * drip_uniform(sp);
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k) {
        float y = p->gains[k] * X - p->a1[k] * p->y[k][0] - p->a2 * p->y[k][1];
        if (!isfinite(y)) y = 0.0f; /* a centre grown out of range leaves the resonator quiet */
        p->y[k][1] = p->y[k][0];
        p->y[k][0] = y;
        sum += p->gains[k] * y;
    }
    const float C = 4.0f * sum;
    float v = p->amp * 0.005f * (p->history[1] - C);
    p->history[1] = p->history[0];
    p->history[0] = C;
    *out = isfinite(v) ? v : 0.0f;
    p->energy = E * p->system_decay;
    return 1;
}

/* The context's generator, one step and two steps at once (modulo 2^31 both). */
#define DRIP_RAND_A 1103515245u
#define DRIP_RAND_C 12345u
/* Two steps are (s * A + C) * A + C = s * A * A + (C * A + C). The products may wrap at 2^32,
   since the mask applied afterwards keeps only the low 31 bits. */
#define DRIP_RAND_A2 (DRIP_RAND_A * DRIP_RAND_A)
#define DRIP_RAND_C2 (DRIP_RAND_C * DRIP_RAND_A + DRIP_RAND_C)

static inline uint32_t drip_step(uint32_t seed)
{
    return (seed * DRIP_RAND_A + DRIP_RAND_C) & 2147483647u;
}

static inline float drip_uniform_of(uint32_t r)
{
    return 2.0f * (float)r * 4.656612873e-10f - 1.0f;
}

/* n samples after one that applied the parameter changes (they change nothing more until the
   fields do): the state in locals, the draws inline. */
static void drip_run(sp_data* sp, sp_drip* p, float* out, int n)
{
    /* The seed is held in a local for the whole run and written back at the end, so nothing inside
       the loop may call sp_rand. */
    uint32_t seed = sp->seed;
    float E = p->energy;
    int countdown = p->countdown;
    float g0 = p->gains[0], g1 = p->gains[1], g2 = p->gains[2];
    float c0 = p->centers[0], c1 = p->centers[1], c2 = p->centers[2];
    float a10 = p->a1[0], a11 = p->a1[1], a12 = p->a1[2];
    float y00 = p->y[0][0], y01 = p->y[0][1], y10 = p->y[1][0], y11 = p->y[1][1], y20 = p->y[2][0], y21 = p->y[2][1];
    float h0 = p->history[0], h1 = p->history[1];
    const float a2 = p->a2, decay = p->system_decay, level = p->sound_level, amp = p->amp;
    const float objects = p->object_count, f1 = p->last_freq[1];
    for (int i = 0; i < n; ++i) {
        if (countdown >= 0) {
            countdown -= 1;
            if (countdown <= 0) E = 0.0f;
        }
        const uint32_t r = drip_step(seed);
        uint32_t rx;
        if (objects > (float)(r & 0x7FFFu)) {
            const uint32_t k = (seed = drip_step(r)) & 3u;
            const float uc = drip_uniform_of(seed = drip_step(seed));
            const float ug = drip_uniform_of(seed = drip_step(seed));
            if (k == 0) {
                c0 = f1 * (0.75f + 0.25f * uc);
                g0 = fabsf(ug);
            } else if (k == 1) {
                c1 = f1 * (1.0f + 0.25f * uc);
                g1 = fabsf(ug);
            } else {
                c2 = f1 * (1.25f + 0.25f * uc);
                g2 = fabsf(ug);
            }
            rx = drip_step(seed);
        } else {
            /* Without a droplet the first draw serves only the test above, so the noise draw is
               reached directly from seed, two steps on. */
            rx = (seed * DRIP_RAND_A2 + DRIP_RAND_C2) & 2147483647u;
        }
        seed = rx;

        g0 *= 0.9985f;
        g1 *= 0.9985f;
        g2 *= 0.9985f;
        if (g0 > 0.001f) {
            c0 *= 1.0001f;
            a10 = drip_a1(sp, c0);
        }
        if (g1 > 0.0f) {
            c1 *= 1.0001f;
            a11 = drip_a1(sp, c1);
        }
        if (g2 > 0.001f) {
            c2 *= 1.0001f;
            a12 = drip_a1(sp, c2);
        }

        const float X = E * decay * level * drip_uniform_of(rx);
        float v0 = g0 * X - a10 * y00 - a2 * y01;
        float v1 = g1 * X - a11 * y10 - a2 * y11;
        float v2 = g2 * X - a12 * y20 - a2 * y21;
        if (!isfinite(v0)) v0 = 0.0f;
        if (!isfinite(v1)) v1 = 0.0f;
        if (!isfinite(v2)) v2 = 0.0f;
        y01 = y00;
        y00 = v0;
        y11 = y10;
        y10 = v1;
        y21 = y20;
        y20 = v2;
        float sum = 0.0f;
        sum += g0 * v0;
        sum += g1 * v1;
        sum += g2 * v2;
        const float C = 4.0f * sum;
        const float v = amp * 0.005f * (h1 - C);
        h1 = h0;
        h0 = C;
        out[i] = isfinite(v) ? v : 0.0f;
        E = E * decay;
    }
    sp->seed = seed;
    p->energy = E;
    p->countdown = countdown;
    p->gains[0] = g0;
    p->gains[1] = g1;
    p->gains[2] = g2;
    p->centers[0] = c0;
    p->centers[1] = c1;
    p->centers[2] = c2;
    p->a1[0] = a10;
    p->a1[1] = a11;
    p->a1[2] = a12;
    p->y[0][0] = y00;
    p->y[0][1] = y01;
    p->y[1][0] = y10;
    p->y[1][1] = y11;
    p->y[2][0] = y20;
    p->y[2][1] = y21;
    p->history[0] = h0;
    p->history[1] = h1;
}

int sp_drip_compute_block(sp_data* sp, sp_drip* p, const float* in, float* out, int n)
{
    int i = 0;
    while (i < n) {
        /* A trigger, or the first sample of a stretch without one (which applies the changed
           parameters), through the one-sample compute; the rest of the stretch in a run. */
        float trigger = in != NULL ? in[i] : 0.0f;
        sp_drip_compute(sp, p, &trigger, &out[i]);
        ++i;
        int m = 0;
        if (in == NULL)
            m = n - i;
        else
            while (i + m < n && in[i + m] == 0.0f) ++m;
        drip_run(sp, p, out + i, m);
        i += m;
    }
    return 1;
}

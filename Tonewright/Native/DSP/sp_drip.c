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

static inline float drip_a1(sp_data* sp, float f)
{
    return -1.997f * cosf(f * (float)SP_TWO_PI / (float)sp->sampleRate);
}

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
    return v != 0.0f && isfinite(v) && v != last;
}

int sp_drip_compute(sp_data* sp, sp_drip* p, float* in, float* out)
{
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

    if (p->countdown >= 0) {
        p->countdown -= 1;
        if (p->countdown <= 0) p->energy = 0.0f;
    }
    const float E = p->energy;

    if (p->object_count > (float)(sp_rand(sp) & 0x7FFFu)) {
        const uint32_t k = sp_rand(sp) & 3u;
        const float f1 = p->last_freq[1]; /* the last usable freq1 */
        if (k == 0) {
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

    for (int k = 0; k < 3; ++k) p->gains[k] *= 0.9985f;
    if (p->gains[0] > 0.001f) {
        p->centers[0] *= 1.0001f;
        p->a1[0] = drip_a1(sp, p->centers[0]);
    }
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

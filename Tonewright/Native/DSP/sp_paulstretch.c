/*
 * Plays a table stretched in time by resynthesising overlapping windows with random phases. Init
 * sizes one shared buffer, cuts it into the working arrays and builds the windows and the
 * transform. Compute hands out half a window of finished samples one at a time, and when counter
 * returns to 0 it calls paulstretch_frame for the next half, so the whole transform cost falls on
 * that one call. The record must start zeroed, because init releases earlier resources before it
 * sets anything.
 */
#include "Tonewright/Native/DSP/sp_paulstretch.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_math.h"
#include "Tonewright/Native/DSP/sp_time.h"

int sp_paulstretch_create(sp_paulstretch** p)
{
    *p = (sp_paulstretch*)calloc(1, sizeof(sp_paulstretch));
    return 1;
}

static void paulstretch_release(sp_paulstretch* p)
{
    sp_auxdata_free(&p->buffers);
    if (p->fft != NULL) FFTwrapper_destroy(&p->fft);
    /* These all point into buffers, so they are dropped together with it; the zero window_length
       then makes compute output silence. */
    p->window = p->previous_frame = p->work_frame = p->out_window = p->out_samples = p->bins = NULL;
    p->window_length = p->half = 0;
}

int sp_paulstretch_destroy(sp_paulstretch** p)
{
    paulstretch_release(*p);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_paulstretch_init(sp_data* sp, sp_paulstretch* p, sp_ftbl* ft, float windowLength, float stretch)
{
    paulstretch_release(p);
    p->table = ft;
    p->stretch = stretch;
    p->read_pos = 0.0f;
    p->counter = 0;
    uint32_t N = sp_trunc_u32((double)((float)sp->sampleRate * windowLength));
    if (N < 16) N = 16;
    if (N > SP_MAX_BUFFER_SAMPLES) N = SP_MAX_BUFFER_SAMPLES;
    /* The real transform takes an even length, and one whose half has no prime factor above 5
       runs without heap scratch memory. */
    N = (uint32_t)FFTwrapper_fast_size((int)N);
    /* With N = 4800 and stretch 10 the step is 240 table entries for every 2400 samples played. A
       negative stretch gives a negative step, which reads backwards. */
    p->read_step = (float)(N / 2) / stretch;
    if (!isfinite(p->read_step)) return 0;
    const uint32_t half = N / 2;

    /* window, previous_frame, work_frame: N; out_window, out_samples: N / 2; bins: 2N */
    if (!sp_auxdata_alloc(&p->buffers, ((uint64_t)3 * N + N + 2 * (uint64_t)N) * sizeof(float)))
        return 0; /* window_length stays 0: plays silence */
    p->window_length = N;
    p->half = half;
    float* f = (float*)p->buffers.data;
    p->window = f;
    p->previous_frame = p->window + N;
    p->work_frame = p->previous_frame + N;
    p->out_window = p->work_frame + N;
    p->out_samples = p->out_window + half;
    p->bins = p->out_samples + half;
    for (uint32_t i = 0; i < N; ++i)
        p->window[i] = (float)(0.5 - 0.5 * cos(SP_TWO_PI * (double)i / (double)(N - 1)));
    /* Rises from about 0.707 at the start of each hop to 1 in its middle and falls back, shaping
       the overlap-added output. */
    for (uint32_t i = 0; i < half; ++i)
        p->out_window[i] = (float)(0.8535534143447876 - 0.1464465856552124 * cos(SP_TWO_PI * (double)i / (double)half));
    FFTwrapper_create(&p->fft, (int)N);
    return 1;
}

static void paulstretch_frame(sp_data* sp, sp_paulstretch* p)
{
    const uint32_t N = p->window_length;
    const uint32_t half = p->half;
    const uint64_t L = p->table->size;
    const float* tbl = p->table->table;
    float* work = p->work_frame;
    float* bins = p->bins;

    uint64_t start = 0;
    if (isfinite(p->read_pos)) {
        /* fmod keeps the sign of its argument, so a negative position is lifted by one table
           length before the unsigned cast. */
        const double r = fmod(floor((double)p->read_pos), (double)L);
        start = (uint64_t)(r < 0.0 ? r + (double)L : r) % L;
    }
    for (uint32_t i = 0; i < N; ++i) work[i] = tbl[(start + i) % L] * p->window[i];

    FFTwrapper_forward(p->fft, work, bins);
    /* Each bin keeps its magnitude and gets a new random angle, using one sp_rand draw per bin. */
    for (uint32_t k = 0; k < half; ++k) {
        const double re = bins[2 * k], im = bins[2 * k + 1];
        const double mag = sqrt(re * re + im * im);
        const double phi = SP_TWO_PI * (double)sp_rand(sp) * (1.0 / 2147483648.0);
        bins[2 * k] = (float)(mag * cos(phi));
        bins[2 * k + 1] = (float)(mag * sin(phi));
    }
    FFTwrapper_inverse(p->fft, bins, work);

    const float scale = (float)N;
    for (uint32_t i = 0; i < N; ++i) {
        const float a = work[i] * p->window[i];
        /* The upper half of previous_frame is read while this pass overwrites only the lower half;
           the upper half is replaced later, when i reaches half. */
        if (i < half) p->out_samples[i] = ((a + p->previous_frame[half + i]) / scale) * p->out_window[i];
        p->previous_frame[i] = a;
    }

    /* The position stays within one table length, so its float keeps sample precision however
       long the module plays. A read step that is not finite holds the position. */
    if (isfinite(p->read_step)) {
        float next = p->read_pos + p->read_step;
        if (!(next >= 0.0f && next < (float)L)) {
            /* Handles steps longer than the table: with L = 1000, position 900 and step 2400, 3300
               wraps to 300. Rounding to float can still land on L, hence the second test. */
            double wrapped = fmod((double)p->read_pos + (double)p->read_step, (double)L);
            if (wrapped < 0.0) wrapped += (double)L;
            next = (float)wrapped;
            if (!(next >= 0.0f && next < (float)L)) next = 0.0f;
        }
        p->read_pos = next;
    }
}

int sp_paulstretch_compute(sp_data* sp, sp_paulstretch* p, float* in, float* out)
{
    (void)in;
    if (p->window_length == 0 || p->table == NULL || p->table->size == 0) {
        *out = 0.0f;
        return 1;
    }
    if (p->counter == 0) paulstretch_frame(sp, p);
    *out = p->out_samples[p->counter];
    sp_silence_nonfinite(out);
    p->counter = (p->counter + 1) % p->half;
    return 1;
}

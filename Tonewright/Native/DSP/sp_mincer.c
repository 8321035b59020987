/*
 * Resynthesises a table by short-time Fourier frames. Once per hop, compute has a new frame built:
 * two windowed stretches of the table, one hop apart, are transformed, their phase difference is
 * added to the phases of the last output spectrum, and the result goes back to the time domain in
 * one of four slots. Every call then sums one sample from each slot. Init carves all arrays from
 * one allocation and leaves fft_size at 0 on failure, which compute takes as silence.
 */
#include "Tonewright/Native/DSP/sp_mincer.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_math.h"

#define SP_MINCER_DECIM 4

int sp_mincer_create(sp_mincer** p)
{
    *p = (sp_mincer*)calloc(1, sizeof(sp_mincer));
    return 1;
}

int sp_mincer_destroy(sp_mincer** p)
{
    /* The table is not freed: init only borrows it. */
    sp_auxdata_free(&(*p)->buffers);
    sp_fft_destroy(&(*p)->fft);
    free(*p);
    *p = NULL;
    return 1;
}

static int mincer_power_of_two(int n)
{
    return n >= 8 && n <= SP_MINCER_MAX_WINDOW && (n & (n - 1)) == 0;
}

int sp_mincer_init(sp_data* sp, sp_mincer* p, sp_ftbl* ft, int N)
{
    (void)sp;
    sp_auxdata_free(&p->buffers);
    sp_fft_destroy(&p->fft);
    p->out_frames = p->window = p->back = p->front = p->saved = NULL;
    p->fft_size = 0;
    p->time = 0.0f;
    p->amp = 1.0f;
    p->pitch = 1.0f;
    p->lock = 1.0f;
    p->frame = 0;
    p->decim = SP_MINCER_DECIM;
    p->table = ft;
    if (!mincer_power_of_two(N)) {
        p->hop = p->counter = 0;
        return 0;
    }
    int M = 0;
    while ((1 << M) < N) ++M;
    /* Four frame slots, the window and three spectra of N + 2: for N = 1024, 4096 + 1024 + 3078 =
       8198 floats. */
    const uint64_t floats = (uint64_t)SP_MINCER_DECIM * N + N + 3 * ((uint64_t)N + 2);
    if (!sp_auxdata_alloc(&p->buffers, floats * sizeof(float))) { /* plays silence */
        p->hop = p->counter = 0;
        return 0;
    }
    sp_fft_init(&p->fft, M);
    p->fft_size = N;
    p->hop = N / 4;
    /* A full counter makes the first compute call build a frame. */
    p->counter = p->hop;
    float* f = (float*)p->buffers.data;
    p->out_frames = f;
    p->window = p->out_frames + SP_MINCER_DECIM * N;
    p->back = p->window + N;
    p->front = p->back + N + 2;
    p->saved = p->front + N + 2;
    const float step = (float)SP_TWO_PI / (float)N;
    for (int i = 0; i < N; ++i) p->window[i] = (float)(0.5 - 0.5 * cos((double)((float)i * step)));
    for (int j = 0; j < SP_MINCER_DECIM; ++j) p->positions[j] = j * N;
    return 1;
}

/* trunc(x) reduced into 0 ... L - 1 (upwards for negative values); 0 when x is not finite. */
static uint64_t mincer_wrap(double x, uint64_t L)
{
    if (x >= 0.0 && x < (double)L) return (uint64_t)x;
    if (!isfinite(x)) return 0;
    /* For x = -3.7 and L = 10, trunc and fmod give -3, and adding L gives 7. */
    double r = fmod(trunc(x), (double)L);
    if (r < 0.0) r += (double)L;
    const uint64_t i = (uint64_t)r;
    return i < L ? i : 0;
}

static float mincer_read(const float* tbl, uint64_t i, uint64_t L, float frac)
{
    if (i + 1 == L) return tbl[i];
    return tbl[i] + frac * (tbl[i + 1] - tbl[i]);
}

/* Forward transform with the Nyquist value moved to element N (bins 0 ... N/2 as pairs). */
static void mincer_forward(sp_mincer* p, float* buf)
{
    const int N = p->fft_size;
    sp_fftr(&p->fft, buf, N);
    buf[N] = buf[1];
    buf[N + 1] = 0.0f;
    buf[1] = 0.0f;
}

static void mincer_frame(sp_data* sp, sp_mincer* p)
{
    const int N = p->fft_size;
    const int half = N / 2;
    const sp_ftbl* ft = p->table;
    const uint64_t L = ft->size;
    const float* tbl = ft->table;
    float* back = p->back;
    float* front = p->front;
    float* saved = p->saved;

    /* a. start of the stretch, reduced into 1 ... L */
    const float hops = p->time * (float)sp->sampleRate / (float)p->hop;
    /* The position moves in whole hops: 1 s at 44100 with a hop of 512 is 86.1 hops, so the
       stretch starts at 86 · 512 = 44032, before wrapping. */
    uint64_t spos = mincer_wrap(isfinite(hops) ? trunc((double)hops) * (double)p->hop : 0.0, L);
    if (spos == 0) spos = L;

    /* b. the frames at the position and one hop (times pitch) before it */
    float pos = (float)spos;
    /* The output steps through the table by pitch, so one output hop earlier is hop · pitch table
       samples: 768 for a hop of 512 at 1.5. */
    const float backOffset = (float)p->hop * p->pitch;
    for (int i = 0; i < N; ++i) {
        const float whole = truncf(pos);
        float frac = pos - whole;
        if (!isfinite(frac)) frac = 0.0f;
        const uint64_t pi = mincer_wrap((double)pos, L);
        const uint64_t qi = mincer_wrap((double)(pos - backOffset), L);
        front[i] = mincer_read(tbl, pi, L, frac) * p->window[i];
        back[i] = mincer_read(tbl, qi, L, frac) * p->window[i];
        pos += p->pitch;
    }

    /* c. spectra */
    mincer_forward(p, back);
    mincer_forward(p, front);

    /* d. the back frame's phases taken from the previous output's */
    for (int k = 0; k <= half; ++k) {
        const float sr = saved[2 * k], si = saved[2 * k + 1];
        const float mag = hypotf(sr, si) + 1e-20f;
        const float ur = sr / mag, ui = si / mag;
        const float br = back[2 * k], bi = back[2 * k + 1];
        /* The saved phasor times the conjugate of back: its angle is the previous output's phase
           minus the back frame's. */
        back[2 * k] = ur * br + ui * bi;
        back[2 * k + 1] = ui * br - ur * bi;
    }

    /* e. phase advance, locked to the neighbours or per bin */
    const int locked = p->lock != 0.0f;
    for (int k = 0; k <= half; ++k) {
        float rr, ri;
        if (!locked) {
            rr = back[2 * k];
            ri = back[2 * k + 1];
        } else if (k == 0) {
            /* The two end bins have one neighbour each and stay real, as the spectrum of a real
               signal needs. */
            rr = back[0] + back[2];
            ri = 0.0f;
        } else if (k == half) {
            rr = back[2 * (half - 1)] + back[2 * half];
            ri = 0.0f;
        } else {
            rr = back[2 * k - 2] + back[2 * k] + back[2 * k + 2];
            ri = back[2 * k - 1] + back[2 * k + 1] + back[2 * k + 3];
        }
        /* While the saved spectrum is zero, back is zero too; this makes the phasor 1, so front
           keeps its own phases. */
        rr += 1e-15f;
        const float mag = hypotf(rr, ri);
        float vr = 1.0f, vi = 0.0f;
        if (mag > 0.0f && isfinite(mag)) {
            vr = rr / mag;
            vi = ri / mag;
        }
        const float fr = front[2 * k], fi = front[2 * k + 1];
        front[2 * k] = fr * vr - fi * vi;
        front[2 * k + 1] = fr * vi + fi * vr;
        /* Saved before the packing and the inverse transform overwrite front. */
        saved[2 * k] = front[2 * k];
        saved[2 * k + 1] = front[2 * k + 1];
    }

    /* f. back to the packed layout, inverse transform */
    front[1] = front[N];
    sp_ifftr(&p->fft, front, N);

    /* g. into the next frame slot */
    float* dest = p->out_frames + (size_t)p->frame * (size_t)N;
    /* A slot is refilled every 4 hops, that is N calls, just as its read position reaches its end. */
    p->positions[p->frame] = p->frame * N;
    for (int i = 0; i < N; ++i) dest[i] = p->window[i] * front[i];
    p->counter = 0;
    p->frame = (p->frame + 1) % p->decim;
}

int sp_mincer_compute(sp_data* sp, sp_mincer* p, float* in, float* out)
{
    (void)in;
    if (p->fft_size == 0 || p->table == NULL || p->table->size == 0) {
        *out = 0.0f;
        return 1;
    }
    if (p->counter == p->hop) mincer_frame(sp, p);
    /* The window is applied twice, and four squared Hann windows a quarter apart add up to 1.5;
       the gain 8 / 4 / 3 = 2/3 brings that back to 1. */
    float sum = 0.0f;
    for (int j = 0; j < p->decim; ++j) sum += p->out_frames[p->positions[j]++];
    *out = (p->amp * (8.0f / (float)p->decim / 3.0f)) * sum;
    sp_silence_nonfinite(out);
    p->counter += 1;
    return 1;
}

#include "Tonewright/Native/DSP/sp_blosc.h"
#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_lifecycle.h"
#include "Tonewright/Native/DSP/sp_simd.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

enum { BLSQUARE_RING = 4096 };

struct blsquare {
    float ring[BLSQUARE_RING];
    int started[2]; /* current, previous */
    float phase[2];
    float square[2];
    float amp_cell;
    int sample_rate;
    float sr;
    float width_cell;
    float freq_cell;
    float sr_quarter;
    float inv_sr;
    int ring_pos;
};

/* fmodf(x, 1), with the usual one-step cases done without the library call (both exact). */
static float fraction(float x)
{
    if (x >= 0.0f && x < 1.0f) return x;
    if (x >= 1.0f && x < 2.0f) return x - 1.0f;
    return fmodf(x, 1.0f);
}

void instanceInitblsquare(blsquare* dsp, int sampleRate)
{
    const int clamped = sampleRate < 1 ? 1 : (sampleRate > 192000 ? 192000 : sampleRate);
    dsp->sample_rate = sampleRate;
    dsp->sr = (float)clamped;
    dsp->sr_quarter = 0.25f * dsp->sr;
    dsp->inv_sr = 1.0f / dsp->sr;
    dsp->freq_cell = 440.0f;
    dsp->amp_cell = 1.0f;
    dsp->width_cell = 0.5f;
    memset(dsp->ring, 0, sizeof dsp->ring);
    dsp->started[0] = dsp->started[1] = 0;
    dsp->phase[0] = dsp->phase[1] = 0.0f;
    dsp->square[0] = dsp->square[1] = 0.0f;
    dsp->ring_pos = 0;
}

void buildUserInterfaceblsquare(blsquare* dsp, sp_ui* ui)
{
    ui->addSlider(ui->user, "frequency", &dsp->freq_cell, 440, 0, 20000, 0.0001f);
    ui->addSlider(ui->user, "amp", &dsp->amp_cell, 1, 0, 1, 0.00001f);
    ui->addSlider(ui->user, "width", &dsp->width_cell, 0.5f, 0, 1, 0);
}

/* The squared ramp's difference from the last sample at `phase`, times gain (and the factor
   `started`, 0 before the first sample), written into the ring at pos (wrapped). */
static inline float blsquare_difference(float* ring, int pos, float phase, float* square, float gain, float started)
{
    const float x = 2.0f * phase - 1.0f;
    const float nextSquare = x * x;
    const float v = gain * ((nextSquare - *square) * started);
    ring[pos & (BLSQUARE_RING - 1)] = v;
    *square = nextSquare;
    return v;
}

typedef float sp_blsq_v4f __attribute__((vector_size(16)));
typedef int sp_blsq_v4i __attribute__((vector_size(16)));
typedef float sp_blsq_v8f __attribute__((vector_size(32)));
typedef int sp_blsq_v8i __attribute__((vector_size(32)));

/* y, its lanes that are not finite +0. */
static inline __attribute__((always_inline)) sp_blsq_v4f blsquare_finite4(sp_blsq_v4f y)
{
    const sp_blsq_v4i magnitude = (sp_blsq_v4i)y & 0x7fffffff;
    return (sp_blsq_v4f)((sp_blsq_v4i)y & (magnitude <= 0x7f7fffff));
}

/* out[i] = amp · (ring[p] − (wa · ring[p − d] + wb · ring[p − d − 1])) for p = pos + i, i < n, four
   eight (then four) at a time between the points where one of the three reads wraps; with
   `finite`, an output that is not finite is written as +0. */
static inline __attribute__((always_inline)) void blsquare_read(const float* ring, int pos, int d, float amp, float wa,
                                                                float wb, float* out, int n, int finite)
{
    const sp_blsq_v4f va = {amp, amp, amp, amp}, vwa = {wa, wa, wa, wa}, vwb = {wb, wb, wb, wb};
    int i = 0;
    while (i < n) {
        const int p = (pos + i) & (BLSQUARE_RING - 1);
        const int q = (pos + i - d) & (BLSQUARE_RING - 1);
        const int r = (pos + i - d - 1) & (BLSQUARE_RING - 1);
        int run = n - i;
        if (run > BLSQUARE_RING - p) run = BLSQUARE_RING - p;
        if (run > BLSQUARE_RING - q) run = BLSQUARE_RING - q;
        if (run > BLSQUARE_RING - r) run = BLSQUARE_RING - r;
        int k = 0;
        for (; k + 8 <= run; k += 8) {
            sp_blsq_v8f v, a, b;
            memcpy(&v, ring + p + k, sizeof v);
            memcpy(&a, ring + q + k, sizeof a);
            memcpy(&b, ring + r + k, sizeof b);
            sp_blsq_v8f y = amp * (v - (wa * a + wb * b));
            if (finite) { /* as blsquare_finite4 */
                const sp_blsq_v8i magnitude = (sp_blsq_v8i)y & 0x7fffffff;
                y = (sp_blsq_v8f)((sp_blsq_v8i)y & (magnitude <= 0x7f7fffff));
            }
            memcpy(out + i + k, &y, sizeof y);
        }
        for (; k + 4 <= run; k += 4) {
            sp_blsq_v4f v, a, b;
            memcpy(&v, ring + p + k, sizeof v);
            memcpy(&a, ring + q + k, sizeof a);
            memcpy(&b, ring + r + k, sizeof b);
            sp_blsq_v4f y = va * (v - (vwa * a + vwb * b));
            if (finite) y = blsquare_finite4(y);
            memcpy(out + i + k, &y, sizeof y);
        }
        for (; k < run; ++k) {
            out[i + k] = amp * (ring[p + k] - (wa * ring[q + k] + wb * ring[r + k]));
            if (finite) sp_silence_nonfinite(&out[i + k]);
        }
        i += run;
    }
}

/* What one call computes from the cells before its first sample. */
typedef struct blsquare_setup {
    float amp, wa, wb, step, gain;
    int d;
} blsquare_setup;

static blsquare_setup blsquare_setup_of(const blsquare* dsp)
{
    blsquare_setup s;
    const float f = dsp->freq_cell > 23.4489f ? dsp->freq_cell : 23.4489f;
    float delay = dsp->sr * (dsp->width_cell / f);
    s.amp = dsp->amp_cell;
    s.step = f * dsp->inv_sr;
    s.gain = dsp->sr_quarter / f;
    if (!(delay > 0.0f)) delay = 0.0f; /* NaN too */
    if (delay > 2047.0f) delay = 2047.0f;
    s.d = (int)delay;
    s.wa = (float)(s.d + 1) - delay;
    s.wb = delay - (float)s.d;
    return s;
}

void computeblsquare(blsquare* dsp, int count, float** inputs, float** outputs)
{
    float* out = outputs[0];
    const blsquare_setup setup = blsquare_setup_of(dsp);
    const float amp = setup.amp;
    const int d = setup.d;
    const float wa = setup.wa;
    const float wb = setup.wb;
    const float step = setup.step;
    const float gain = setup.gain;
    (void)inputs;
    if (count <= 0) return;
    {
        float* ring = dsp->ring;
        float phase = dsp->phase[1];
        float square = dsp->square[1];
        float started = (float)dsp->started[1];
        int pos = dsp->ring_pos;
        if (count < 8) {
            for (int i = 0; i < count; ++i) {
                phase = fraction(phase + step);
                const float v = blsquare_difference(ring, pos, phase, &square, gain, started);
                out[i] = amp * (v - (wa * ring[(pos - d) & (BLSQUARE_RING - 1)] +
                                     wb * ring[(pos - d - 1) & (BLSQUARE_RING - 1)]));
                started = 1.0f;
                pos = (pos + 1) & (BLSQUARE_RING - 1);
            }
        } else {
            /* A stretch's differences into the ring first, then its outputs read back: every read
               is at most 2048 samples back, so in stretches of at most that many each one finds
               what the sample-by-sample order found there. */
            for (int first = 0; first < count; first += 1024) {
                const int n = count - first < 1024 ? count - first : 1024;
                const int start = pos;
                int i = 0;
                /* A phase and a step in [0, 1) add to less than 2, where fraction() takes at most
                   the 1 away. */
                if (step >= 0.0f && step < 1.0f && phase >= 0.0f && phase < 1.0f) {
                    for (; i < n; ++i) {
                        const float sum = phase + step;
                        phase = sum >= 1.0f ? sum - 1.0f : sum;
                        blsquare_difference(ring, pos, phase, &square, gain, started);
                        started = 1.0f;
                        pos = (pos + 1) & (BLSQUARE_RING - 1);
                    }
                }
                for (; i < n; ++i) {
                    phase = fraction(phase + step);
                    blsquare_difference(ring, pos, phase, &square, gain, started);
                    started = 1.0f;
                    pos = (pos + 1) & (BLSQUARE_RING - 1);
                }
                blsquare_read(ring, start, d, amp, wa, wb, out + first, n, 0);
            }
        }
        dsp->started[0] = dsp->started[1] = 1;
        dsp->phase[0] = dsp->phase[1] = phase;
        dsp->square[0] = dsp->square[1] = square;
        dsp->ring_pos = pos;
    }
}

SP_GENERATED_LIFECYCLE(blsquare)

int sp_blsquare_init(sp_data* sp, sp_blsquare* p)
{
    sp_ui_cells cells;
    sp_ui ui;
    /* The state is allocated once; a later init clears it in place, so re-initialising a
       voice on the render thread allocates nothing. */
    if (p->ud == NULL) p->ud = (blsquare*)calloc(1, sizeof(blsquare));
    if (p->ud == NULL) return 0;
    memset(p->ud, 0, sizeof(blsquare));
    p->arg_count = 0;
    cells.count = &p->arg_count;
    cells.args = p->args;
    cells.capacity = 3;
    ui = sp_ui_collector(&cells);
    buildUserInterfaceblsquare(p->ud, &ui);
    instanceInitblsquare(p->ud, sp->sampleRate);
    p->freq = p->args[0];
    p->amp = p->args[1];
    p->width = p->args[2];
    return 1;
}

static int blsquare_compute_unguarded(sp_data* sp, sp_blsquare* p, float* in, float* out)
{
    float* inputs[1] = {in};
    float* outputs[1] = {out};
    (void)sp;
    computeblsquare(p->ud, 1, inputs, outputs);
    return 1;
}

int sp_blsquare_compute(sp_data* sp, sp_blsquare* p, float* in, float* out)
{
    const int result = blsquare_compute_unguarded(sp, p, in, out);
    sp_silence_nonfinite(out);
    return result;
}

static void blsquare_keep_finite(float* out, int n)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, sp_keep_finite4(_mm_loadu_ps(out + i)));
#endif
    for (; i < n; ++i) sp_silence_nonfinite(&out[i]);
}

int sp_blsquare_compute_block(sp_data* sp, sp_blsquare* p, const float* in, float* out, int n)
{
    float* inputs[1] = {(float*)in};
    float* outputs[1] = {out};
    (void)sp;
    computeblsquare(p->ud, n, inputs, outputs);
    blsquare_keep_finite(out, n);
    return 1;
}

enum { BLSQUARE_LANES = 16, BLSQUARE_STRETCH = 256 };

typedef float sp_blsq_v16f __attribute__((vector_size(64)));
typedef int sp_blsq_v16i __attribute__((vector_size(64)));

/* The lanes' state across a stretch. */
typedef struct blsquare_lanes_state {
    float phase[BLSQUARE_LANES], step[BLSQUARE_LANES], square[BLSQUARE_LANES], gain[BLSQUARE_LANES],
        started[BLSQUARE_LANES];
} blsquare_lanes_state;

/* n frames of every lane: each steps its phase and forms its difference with the one-oscillator
   loop's operations, into differences[i]. One vector of sixteen lanes, so that the state stays in
   registers (as many as the instruction set needs). */
static inline __attribute__((always_inline)) void blsquare_step_lanes(blsquare_lanes_state* st,
                                                                      float (*differences)[BLSQUARE_LANES], int n)
{
    sp_blsq_v16f phase, step, square, gain, started;
    memcpy(&phase, st->phase, sizeof phase);
    memcpy(&step, st->step, sizeof step);
    memcpy(&square, st->square, sizeof square);
    memcpy(&gain, st->gain, sizeof gain);
    memcpy(&started, st->started, sizeof started);
    const sp_blsq_v16f zero = {0.0f}, one = zero + 1.0f, two = zero + 2.0f;
    for (int i = 0; i < n; ++i) {
        const sp_blsq_v16f sum = phase + step;
        const sp_blsq_v16f wrapped = sum - one;
        const sp_blsq_v16i past = sum >= one;
        phase = (sp_blsq_v16f)((past & (sp_blsq_v16i)wrapped) | (~past & (sp_blsq_v16i)sum));
        const sp_blsq_v16f x = two * phase - one;
        const sp_blsq_v16f next = x * x;
        const sp_blsq_v16f v = gain * ((next - square) * started);
        square = next;
        started = one;
        memcpy(differences[i], &v, sizeof v);
    }
    memcpy(st->phase, &phase, sizeof phase);
    memcpy(st->square, &square, sizeof square);
}

/* One stretch of up to BLSQUARE_LANES oscillators whose phases and steps lie in [0, 1), side by
   side in lanes: each lane steps its phase and forms its difference with the one-oscillator
   loop's operations; then each one's differences go into its ring and its outputs are read
   back, kept finite. Compiled once per instruction set (below). */
static inline __attribute__((always_inline)) void blsquare_stretch_body(blsquare* const* dsps,
                                                                        const blsquare_setup* setups,
                                                                        float* const* out, int count, int n)
{
    enum { GROUPS = BLSQUARE_LANES / 4 };
    float differences[BLSQUARE_STRETCH][BLSQUARE_LANES] __attribute__((aligned(64)));
    blsquare_lanes_state st;
    for (int g = 0; g < BLSQUARE_LANES; ++g) {
        const int used = g < count;
        st.phase[g] = used ? dsps[g]->phase[1] : 0.0f;
        st.step[g] = used ? setups[g].step : 0.0f;
        st.square[g] = used ? dsps[g]->square[1] : 0.0f;
        st.gain[g] = used ? setups[g].gain : 0.0f;
        st.started[g] = used ? (float)dsps[g]->started[1] : 0.0f;
    }
    blsquare_step_lanes(&st, differences, n);
    /* Into the rings four frames of four oscillators at a time, by a transpose. */
    for (int q = 0; q < GROUPS && 4 * q < count; ++q) {
        const int used = count - 4 * q < 4 ? count - 4 * q : 4;
        int i = 0;
#if defined(__SSE2__)
        for (; i + 4 <= n; i += 4) {
            __m128 rows[4];
            for (int k = 0; k < 4; ++k) rows[k] = _mm_loadu_ps(&differences[i + k][4 * q]);
            _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]);
            for (int k = 0; k < used; ++k) {
                float* ring = dsps[4 * q + k]->ring;
                const int pos = (dsps[4 * q + k]->ring_pos + i) & (BLSQUARE_RING - 1);
                if (pos + 4 <= BLSQUARE_RING) {
                    _mm_storeu_ps(ring + pos, rows[k]);
                } else {
                    float lanes[4];
                    _mm_storeu_ps(lanes, rows[k]);
                    for (int j = 0; j < 4; ++j) ring[(pos + j) & (BLSQUARE_RING - 1)] = lanes[j];
                }
            }
        }
#endif
        for (; i < n; ++i) {
            for (int k = 0; k < used; ++k) {
                blsquare* dsp = dsps[4 * q + k];
                dsp->ring[(dsp->ring_pos + i) & (BLSQUARE_RING - 1)] = differences[i][4 * q + k];
            }
        }
    }
    for (int g = 0; g < count; ++g) {
        blsquare* dsp = dsps[g];
        const blsquare_setup* s = &setups[g];
        blsquare_read(dsp->ring, dsp->ring_pos, s->d, s->amp, s->wa, s->wb, out[g], n, 1);
        dsp->started[0] = dsp->started[1] = 1;
        dsp->phase[0] = dsp->phase[1] = st.phase[g];
        dsp->square[0] = dsp->square[1] = st.square[g];
        dsp->ring_pos = (dsp->ring_pos + n) & (BLSQUARE_RING - 1);
    }
}

static void blsquare_stretch_base(blsquare* const* dsps, const blsquare_setup* setups, float* const* out, int count,
                                  int n)
{
    blsquare_stretch_body(dsps, setups, out, count, n);
}

#if defined(SP_SIMD_AVX2)
static SP_AVX2 void blsquare_stretch_avx2(blsquare* const* dsps, const blsquare_setup* setups, float* const* out,
                                          int count, int n)
{
    blsquare_stretch_body(dsps, setups, out, count, n);
}

/* The sixteen lanes in one 512-bit vector. */
static __attribute__((target("avx2,avx512f"))) void blsquare_stretch_avx512(blsquare* const* dsps,
                                                                           const blsquare_setup* setups,
                                                                           float* const* out, int count, int n)
{
    blsquare_stretch_body(dsps, setups, out, count, n);
}
#endif

static void blsquare_stretch(blsquare* const* dsps, const blsquare_setup* setups, float* const* out, int count,
                             int n)
{
#if defined(SP_SIMD_AVX2)
    if (sp_simd_avx512()) blsquare_stretch_avx512(dsps, setups, out, count, n);
    else if (sp_simd_avx2()) blsquare_stretch_avx2(dsps, setups, out, count, n);
    else blsquare_stretch_base(dsps, setups, out, count, n);
#else
    blsquare_stretch_base(dsps, setups, out, count, n);
#endif
}

/* blsquare_stretch over n frames in stretches of at most 256 (each read finds what the
   one-oscillator order found there, see computeblsquare), the outputs kept finite as they are
   read. */
static void blsquare_lanes(blsquare* const* dsps, const blsquare_setup* setups, float* const* outs, int count, int n)
{
    for (int first = 0; first < n; first += BLSQUARE_STRETCH) {
        const int m = n - first < BLSQUARE_STRETCH ? n - first : BLSQUARE_STRETCH;
        float* part[BLSQUARE_LANES];
        for (int g = 0; g < count; ++g) part[g] = outs[g] + first;
        blsquare_stretch(dsps, setups, part, count, m);
    }
}

int sp_blsquare_compute_blocks(sp_data* sp, int count, sp_blsquare* const* p, float* const* out, int n)
{
    blsquare* dsps[BLSQUARE_LANES];
    blsquare_setup setups[BLSQUARE_LANES];
    float* outs[BLSQUARE_LANES];
    int lanes = 0;
    if (n <= 0) return 1;
    for (int v = 0; v < count; ++v) {
        blsquare* dsp = p[v]->ud;
        const blsquare_setup setup = blsquare_setup_of(dsp);
        const float phase = dsp->phase[1];
        /* Short blocks and phases or steps outside [0, 1) take the one-oscillator path. */
        if (n < 8 || !(setup.step >= 0.0f && setup.step < 1.0f && phase >= 0.0f && phase < 1.0f)) {
            sp_blsquare_compute_block(sp, p[v], NULL, out[v], n);
            continue;
        }
        dsps[lanes] = dsp;
        setups[lanes] = setup;
        outs[lanes] = out[v];
        if (++lanes == BLSQUARE_LANES) {
            blsquare_lanes(dsps, setups, outs, lanes, n);
            lanes = 0;
        }
    }
    if (lanes > 0) blsquare_lanes(dsps, setups, outs, lanes, n);
    return 1;
}

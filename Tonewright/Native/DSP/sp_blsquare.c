#include "Tonewright/Native/DSP/sp_blosc.h"
#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_simd.h"

#include <math.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

/* The pulse is the naive pulse plus, at each of its jumps, the jump times the difference between
   a band-limited step and the unit step: the step response of a Kaiser-windowed sinc low-pass
   (cutoff 0.45 of the rate, beta 6.5) over BLSQUARE_TAPS samples centred on the jump. Every
   partial at or above half the rate comes out at least 69 dB down, every one below 0.41 of the
   rate within 0.1 dB. The output runs BLSQUARE_HALF samples behind the naive pulse, so that each
   jump's correction is whole before its first sample is played. */
enum {
    BLSQUARE_TAPS = 48,
    BLSQUARE_HALF = BLSQUARE_TAPS / 2,
    BLSQUARE_PHASES = 64, /* rows of the correction per sample, read by linear interpolation */
    BLSQUARE_ROW = BLSQUARE_TAPS + 4, /* the taps shifted by 0 … 3 places, in whole vectors of four */
    BLSQUARE_PADDED = BLSQUARE_TAPS + 8,
    BLSQUARE_STRETCH = 256,
    BLSQUARE_SPAN = BLSQUARE_STRETCH + BLSQUARE_ROW
};

static const double blsquare_cutoff = 0.45;
static const double blsquare_beta = 6.5;

/* [row][4 + tap]: the correction at tap − BLSQUARE_HALF + row / BLSQUARE_PHASES samples from a
   unit jump (the band-limited step less the unit step, which is 1 from tap BLSQUARE_HALF on), 0
   in the four places either side; row BLSQUARE_PHASES is the limit from the left of row 0 one tap
   on. Read from 0 … 3 places early, so that the corrections go into z as aligned vectors. */
static float blsquare_table[BLSQUARE_PHASES + 1][BLSQUARE_PADDED];
static pthread_once_t blsquare_table_once = PTHREAD_ONCE_INIT;

static double blsquare_bessel_i0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 100 && term > 1e-17 * sum; ++k) {
        const double half = x / (2.0 * k);
        term *= half * half;
        sum += term;
    }
    return sum;
}

/* The windowed sinc (unnormalised) at t samples from its centre. */
static double blsquare_kernel(double t)
{
    const double x = 2.0 * blsquare_cutoff * t;
    const double sinc = x == 0.0 ? 1.0 : sin(M_PI * x) / (M_PI * x);
    const double r = t / BLSQUARE_HALF;
    const double inside = 1.0 - r * r;
    return sinc * blsquare_bessel_i0(blsquare_beta * sqrt(inside > 0.0 ? inside : 0.0));
}

/* The step response by Simpson's rule over eight pieces of each row's spacing, scaled to end at
   exactly 1. */
static void blsquare_make_table(void)
{
    enum { POINTS = BLSQUARE_TAPS * BLSQUARE_PHASES, PIECES = 8 };
    static double running[POINTS + 1];
    const double h = 1.0 / (BLSQUARE_PHASES * PIECES);
    running[0] = 0.0;
    for (int i = 0; i < POINTS; ++i) {
        const double start = -BLSQUARE_HALF + (double)i / BLSQUARE_PHASES;
        double area = blsquare_kernel(start) + blsquare_kernel(start + PIECES * h);
        for (int k = 1; k < PIECES; ++k) area += (k % 2 ? 4.0 : 2.0) * blsquare_kernel(start + k * h);
        running[i + 1] = running[i] + area * h / 3.0;
    }
    memset(blsquare_table, 0, sizeof blsquare_table);
    for (int r = 0; r <= BLSQUARE_PHASES; ++r) {
        for (int j = 0; j < BLSQUARE_TAPS; ++j) {
            const double step = running[j * BLSQUARE_PHASES + r] / running[POINTS];
            const float value = (float)(step - (j >= BLSQUARE_HALF ? 1.0 : 0.0));
            blsquare_table[r][4 + j] = value;
        }
    }
}

static void blsquare_ensure_table(void) { pthread_once(&blsquare_table_once, blsquare_make_table); }

struct blsquare {
    /* The corrections of the jumps: z[at + j] goes out BLSQUARE_HALF − j samples after the next
       sample is made, 0 from at + BLSQUARE_TAPS on. */
    float z[BLSQUARE_SPAN] __attribute__((aligned(16)));
    /* The naive pulse, as far ahead: naive[at + BLSQUARE_HALF] is the next sample's. */
    float naive[BLSQUARE_SPAN];
    int at;
    int started;
    float phase;
    int low; /* the naive pulse is low: phase < width */
    float width;
    float width_target;
    float width_slope;
    int width_left;
    int width_since;
    int ramp_min;
    int ramp_max;
    float amp_cell;
    int sample_rate;
    float sr;
    float width_cell;
    float freq_cell;
    float inv_sr;
};

void instanceInitblsquare(blsquare* dsp, int sampleRate)
{
    const int clamped = sampleRate < 1 ? 1 : (sampleRate > 192000 ? 192000 : sampleRate);
    memset(dsp, 0, sizeof *dsp);
    dsp->sample_rate = sampleRate;
    dsp->sr = (float)clamped;
    dsp->inv_sr = 1.0f / dsp->sr;
    /* A new width is reached along a line as long as the time since the width before it, from
       0.5 ms to 20 ms: widths set once per render cycle join up without steps. */
    dsp->ramp_min = clamped / 2000 > 1 ? clamped / 2000 : 1;
    dsp->ramp_max = clamped / 50 > 1 ? clamped / 50 : 1;
    dsp->freq_cell = 440.0f;
    dsp->amp_cell = 1.0f;
    dsp->width_cell = 0.5f;
}

void buildUserInterfaceblsquare(blsquare* dsp, sp_ui* ui)
{
    ui->addSlider(ui->user, "frequency", &dsp->freq_cell, 440, 0, 20000, 0.0001f);
    ui->addSlider(ui->user, "amp", &dsp->amp_cell, 1, 0, 1, 0.00001f);
    ui->addSlider(ui->user, "width", &dsp->width_cell, 0.5f, 0, 1, 0);
}

typedef float sp_blsq_v4f __attribute__((vector_size(16)));

/* z[p … p + BLSQUARE_TAPS) += jump × the correction for a jump `frac` samples before the sample
   whose naive value is at p + BLSQUARE_HALF (frac taken into 0 … 1). */
static void blsquare_add_jump(float* z, int p, float jump, float frac)
{
    float position = frac * (float)BLSQUARE_PHASES;
    if (!(position >= 0.0f)) position = 0.0f; /* NaN too */
    if (position > (float)BLSQUARE_PHASES) position = (float)BLSQUARE_PHASES;
    int row = (int)position;
    if (row > BLSQUARE_PHASES - 1) row = BLSQUARE_PHASES - 1;
    const float t = position - (float)row;
    const float* a = &blsquare_table[row][4 - (p & 3)];
    const float* b = a + BLSQUARE_PADDED;
    float* at = z + (p & ~3);
    const sp_blsq_v4f vj = {jump, jump, jump, jump}, vt = {t, t, t, t};
    for (int k = 0; k < BLSQUARE_ROW; k += 4) {
        sp_blsq_v4f va, vb;
        memcpy(&va, a + k, sizeof va);
        memcpy(&vb, b + k, sizeof vb);
        sp_blsq_v4f* vz = (sp_blsq_v4f*)(at + k);
        *vz += vj * (va + vt * (vb - va));
    }
}

/* The cells as one call reads them. */
typedef struct blsquare_setup {
    float amp, step, inv_step, width;
} blsquare_setup;

static blsquare_setup blsquare_setup_of(const blsquare* dsp)
{
    blsquare_setup s;
    const float f = dsp->freq_cell > 23.4489f ? dsp->freq_cell : 23.4489f;
    s.amp = dsp->amp_cell;
    s.step = f * dsp->inv_sr;
    /* At and above half the rate every partial is filtered out: the step stays at one half. */
    if (!(s.step < 0.5f)) s.step = 0.5f;
    s.inv_step = 1.0f / s.step;
    s.width = dsp->width_cell > 0.0f ? (dsp->width_cell < 1.0f ? dsp->width_cell : 1.0f) : 0.0f; /* NaN: 0 */
    return s;
}

/* A new width starts a line from where the width is now. */
static void blsquare_take_width(blsquare* dsp, float width)
{
    if (width == dsp->width_target) return;
    dsp->width_target = width;
    if (!dsp->started) return;
    int length = dsp->width_since;
    if (length < dsp->ramp_min) length = dsp->ramp_min;
    if (length > dsp->ramp_max) length = dsp->ramp_max;
    dsp->width_slope = (width - dsp->width) / (float)length;
    dsp->width_left = length;
    dsp->width_since = 0;
}

/* The jumps of the sample whose corrections start at z[p]: the wrap of the phase (a fall of 2)
   and the phase passing the width (±2), each as far before the sample as the phase, or the phase
   less the width, has moved past it. At width 0 or 1 the two meet and cancel. */
static void blsquare_jumps(float* z, int p, const blsquare_setup* s, float phase, float width, float before,
                           int wrapped, int edges, int lowNow)
{
    const float wrapFrac = wrapped ? phase * s->inv_step : 0.0f;
    float edgeFrac = 0.0f;
    if (edges != 0) {
        const float past = lowNow ? phase + (1.0f - width) : phase - width;
        if (width == before) {
            edgeFrac = past * s->inv_step;
        } else {
            const float motion = s->step - (width - before);
            edgeFrac = edges > 0 ? past / motion : (1.0f - past) / -motion;
        }
    }
    if (wrapped && edges == 1 && edgeFrac == wrapFrac) return;
    if (wrapped) blsquare_add_jump(z, p, -2.0f, wrapFrac);
    if (edges != 0) blsquare_add_jump(z, p, 2.0f * (float)edges, edgeFrac);
}

/* n ≤ BLSQUARE_STRETCH − at samples: the naive pulse and its jumps' corrections, the outputs read
   back. */
static void blsquare_run(blsquare* dsp, const blsquare_setup* s, float* out, int n)
{
    float* const z = dsp->z;
    float* const naive = dsp->naive + BLSQUARE_HALF;
    const int at = dsp->at;
    const float step = s->step;
    float phase = dsp->phase, width = dsp->width;
    const float slope = dsp->width_slope, target = dsp->width_target;
    int left = dsp->width_left;
    int low = dsp->low;
    int i = 0;
    if (!dsp->started && n > 0) {
        /* The first sample: from silence onto the low level at phase 0. */
        width = target;
        phase = 0.0f;
        low = phase < width;
        const float value = 2.0f * width - (low ? 2.0f : 0.0f);
        naive[at] = value;
        if (value != 0.0f) blsquare_add_jump(z, at, value, 0.0f);
        dsp->started = 1;
        i = 1;
    }
    for (; i < n; ++i) {
        const float before = width;
        if (left > 0) width = --left == 0 ? target : width + slope;
        phase += step;
        const int wrapped = phase >= 1.0f;
        if (wrapped) phase -= 1.0f;
        const int lowNow = phase < width;
        /* Rising edges (+1) and falling ones (−1) at the width since the last sample: the low
           state changes by the wrap less those. */
        const int edges = wrapped - (lowNow - low);
        low = lowNow;
        naive[at + i] = 2.0f * width - (lowNow ? 2.0f : 0.0f);
        if (wrapped | edges) blsquare_jumps(z, at + i, s, phase, width, before, wrapped, edges, lowNow);
    }
    dsp->phase = phase;
    dsp->width = width;
    dsp->width_left = left;
    dsp->low = low;
    const float amp = s->amp;
    const float* const ahead = dsp->naive + at;
    const float* const corrections = z + at;
    int k = 0;
    const sp_blsq_v4f va = {amp, amp, amp, amp};
    for (; k + 4 <= n; k += 4) {
        sp_blsq_v4f x, c;
        memcpy(&x, ahead + k, sizeof x);
        memcpy(&c, corrections + k, sizeof c);
        x = va * (x + c);
        memcpy(out + k, &x, sizeof x);
    }
    for (; k < n; ++k) out[k] = amp * (ahead[k] + corrections[k]);
    dsp->at = at + n;
}

/* Moves what is still to come to the front once a stretch is used up. */
static void blsquare_rebase(blsquare* dsp)
{
    if (dsp->at < BLSQUARE_STRETCH) return;
    memmove(dsp->z, dsp->z + dsp->at, BLSQUARE_TAPS * sizeof(float));
    memset(dsp->z + BLSQUARE_TAPS, 0, (BLSQUARE_SPAN - BLSQUARE_TAPS) * sizeof(float));
    memmove(dsp->naive, dsp->naive + dsp->at, BLSQUARE_HALF * sizeof(float));
    dsp->at = 0;
}

void computeblsquare(blsquare* dsp, int count, float** inputs, float** outputs)
{
    float* out = outputs[0];
    const blsquare_setup setup = blsquare_setup_of(dsp);
    (void)inputs;
    if (count <= 0) return;
    blsquare_take_width(dsp, setup.width);
    dsp->width_since = count < dsp->ramp_max - dsp->width_since ? dsp->width_since + count : dsp->ramp_max;
    for (int first = 0; first < count;) {
        int n = BLSQUARE_STRETCH - dsp->at;
        if (n > count - first) n = count - first;
        blsquare_run(dsp, &setup, out + first, n);
        blsquare_rebase(dsp);
        first += n;
    }
}

/* The shared table is made here, off the render thread, by the first oscillator made. */
int sp_blsquare_create(sp_blsquare** p)
{
    blsquare_ensure_table();
    *p = (sp_blsquare*)calloc(1, sizeof(sp_blsquare));
    return 1;
}

int sp_blsquare_destroy(sp_blsquare** p)
{
    free((*p)->ud);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_blsquare_init(sp_data* sp, sp_blsquare* p)
{
    sp_ui_cells cells;
    sp_ui ui;
    blsquare_ensure_table();
    /* The state is allocated once; a later init clears it in place, so re-initialising a
       voice on the render thread allocates nothing. */
    if (p->ud == NULL) p->ud = (blsquare*)aligned_alloc(16, sizeof(blsquare));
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

int sp_blsquare_compute(sp_data* sp, sp_blsquare* p, float* in, float* out)
{
    float* inputs[1] = {in};
    float* outputs[1] = {out};
    (void)sp;
    computeblsquare(p->ud, 1, inputs, outputs);
    sp_silence_nonfinite(out);
    return 1;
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

int sp_blsquare_compute_blocks(sp_data* sp, int count, sp_blsquare* const* p, float* const* out, int n)
{
    if (n <= 0) return 1;
    for (int v = 0; v < count; ++v) sp_blsquare_compute_block(sp, p[v], NULL, out[v], n);
    return 1;
}

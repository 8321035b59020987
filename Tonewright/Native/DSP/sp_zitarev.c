/*
 * Runs a stereo reverb as a feedback network of eight branches. Each frame feeds the predelayed
 * input into eight all-pass lines, mixes their outputs through a matrix of signs, and hands the
 * mix to the branches' filters and delay lines for the next frame. Two of the mixed rows become
 * the wet pair, which is equalised and blended with the dry input. Controls live in cells; a
 * compute call takes them up first and forms the coefficients again only after a change.
 */
#include "Tonewright/Native/DSP/sp_zitarev.h"
#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_lifecycle.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "Tonewright/Native/DSP/sp_time.h"

enum {
    ZITA_BRANCHES = 8,
    ZITA_CELLS = 11,
    ZITA_PREDELAY = 8192,
    /* The two totals must equal the sums of zita_comb_size and zita_ap_size, as init cuts the
       lines from the arrays end to end. The sizes must be powers of two, since size - 1 is the
       index mask. */
    ZITA_COMB_TOTAL = 3 * 32768 + 5 * 16384,
    ZITA_AP_TOTAL = 3 * 2048 + 5 * 4096
};

/* This order indexes cells, zita_defaults and the lo and hi limits, and matches the slider order. */
enum { CELL_PREDELAY, CELL_XOVER, CELL_LOW_RT, CELL_MID_RT, CELL_DAMPING, CELL_EQ1_FREQ, CELL_EQ1_LEVEL,
       CELL_EQ2_FREQ, CELL_EQ2_LEVEL, CELL_MIX, CELL_LEVEL };

static const float zita_T[ZITA_BRANCHES] = {0.219991f, 0.256891f, 0.192303f, 0.210389f,
                                            0.125f,    0.127837f, 0.174713f, 0.153129f};
static const float zita_A[ZITA_BRANCHES] = {0.019123f, 0.027333f, 0.029291f, 0.024421f,
                                            0.013458f, 0.031604f, 0.022904f, 0.020346f};
static const int zita_comb_size[ZITA_BRANCHES] = {32768, 32768, 16384, 32768, 16384, 16384, 16384, 16384};
static const int zita_ap_size[ZITA_BRANCHES] = {2048, 4096, 4096, 4096, 2048, 4096, 4096, 2048};
static const float zita_defaults[ZITA_CELLS] = {60, 200, 3, 2, 6000, 315, 0, 1500, 0, 1, 0};

/* Which branch each mixing row feeds, and the rows' signs of y1 ... y8. */
static const int zita_row_feeds[ZITA_BRANCHES] = {7, 3, 5, 1, 6, 2, 4, 0};

/* One output equaliser: coefficients and state u[-1], u[-2]. */
typedef struct zita_eq {
    float a, b, G;
    float u1, u2;
} zita_eq;

struct zitarev {
    float cells[ZITA_CELLS];
    float used[ZITA_CELLS];   /* the values in use: finite, within range */
    float cached[ZITA_CELLS]; /* the values the coefficients were formed from */
    int cache_valid;
    int sample_rate;
    float SR;
    unsigned iota;
    int comb_delay[ZITA_BRANCHES];
    int ap_delay[ZITA_BRANCHES];
    float K[ZITA_BRANCHES];
    /* per-branch coefficients */
    float lp_M, lp_D;
    float damp_pole[ZITA_BRANCHES]; /* q - r */
    float gain_x[ZITA_BRANCHES];    /* g (1 + r - q) */
    float gain_lp[ZITA_BRANCHES];   /* (gl - g)(1 + r - q) */
    float level_target;
    int predelay_samples;
    zita_eq eq[2][2]; /* [equaliser][channel] */
    /* state */
    float gL, gM;
    float x[ZITA_BRANCHES], x_prev[ZITA_BRANCHES];
    float lp[ZITA_BRANCHES], s[ZITA_BRANCHES];
    float ap_out[ZITA_BRANCHES]; /* a: the all-pass line's output for the next frame */
    float predelay_buf[2][ZITA_PREDELAY];
    float comb[ZITA_COMB_TOTAL];
    float ap[ZITA_AP_TOTAL];
    /* These point into comb and ap of this same record, so a copy of the struct would still use
       the original's lines. */
    float* comb_line[ZITA_BRANCHES];
    float* ap_line[ZITA_BRANCHES];
};

void instanceInitzitarev(zitarev* dsp, int sampleRate)
{
    /* With cache_valid cleared the next compute forms the coefficients; gL and gM at 0 make the
       output fade in. */
    memset(dsp, 0, sizeof *dsp);
    dsp->sample_rate = sampleRate;
    dsp->SR = (float)(sampleRate < 1 ? 1 : (sampleRate > 192000 ? 192000 : sampleRate));
    float* comb = dsp->comb;
    float* ap = dsp->ap;
    for (int k = 0; k < ZITA_BRANCHES; ++k) {
        const float Tk = floorf(dsp->SR * zita_T[k] + 0.5f);
        const float Ak = floorf(dsp->SR * zita_A[k] + 0.5f);
        /* -6.90776 is ln(0.001), so exp(K / time) is the gain per pass that loses 60 dB in that
           time. Branch 0 at 48000 Hz has Tk 10560, Ak 918 and K -1.5197. Its comb delays 9642
           samples and ap_delay is 917; the all-pass line's remaining sample comes from holding
           ap_out until the next frame. */
        dsp->K[k] = -6.90776f * Tk / dsp->SR;
        dsp->comb_delay[k] = ((int)Tk - (int)Ak) & (zita_comb_size[k] - 1);
        dsp->ap_delay[k] = ((int)Ak - 1) & (zita_ap_size[k] - 1);
        dsp->comb_line[k] = comb;
        dsp->ap_line[k] = ap;
        comb += zita_comb_size[k];
        ap += zita_ap_size[k];
    }
    memcpy(dsp->cells, zita_defaults, sizeof dsp->cells);
    memcpy(dsp->used, zita_defaults, sizeof dsp->used);
}

void buildUserInterfacezitarev(zitarev* dsp, sp_ui* ui)
{
    ui->addSlider(ui->user, "predelay", &dsp->cells[CELL_PREDELAY], 60, 0, 185, 1);
    ui->addSlider(ui->user, "crossover_freq", &dsp->cells[CELL_XOVER], 200, 50, 1000, 1);
    ui->addSlider(ui->user, "low_release_time", &dsp->cells[CELL_LOW_RT], 3, 1, 8, 0.1f);
    ui->addSlider(ui->user, "mid_release_time", &dsp->cells[CELL_MID_RT], 2, 1, 8, 0.1f);
    ui->addSlider(ui->user, "damping_freq", &dsp->cells[CELL_DAMPING], 6000, 1500, 20000, 1);
    ui->addSlider(ui->user, "eq_freq_1", &dsp->cells[CELL_EQ1_FREQ], 315, 40, 2500, 1);
    ui->addSlider(ui->user, "eq_level_1", &dsp->cells[CELL_EQ1_LEVEL], 0, -15, 15, 0.1f);
    ui->addSlider(ui->user, "eq_freq_2", &dsp->cells[CELL_EQ2_FREQ], 1500, 160, 10000, 1);
    ui->addSlider(ui->user, "eq_level_2", &dsp->cells[CELL_EQ2_LEVEL], 0, -15, 15, 0.1f);
    ui->addSlider(ui->user, "dry_wet_mix", &dsp->cells[CELL_MIX], 1, 0, 1, 0.01f);
    ui->addSlider(ui->user, "output_level", &dsp->cells[CELL_LEVEL], 0, -70, 40, 0.1f);
}

static float zita_clamp(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

/* Takes up the cells: a value that is not finite keeps the one in use. Returns whether a value
   in use differs from those the coefficients were formed from. */
static int zita_take_cells(zitarev* dsp)
{
    const float top = 0.49f * dsp->SR;
    const float lo[ZITA_CELLS] = {0, 1, 0.001f, 0.001f, 1, 1, -100, 1, -100, 0, -100};
    const float hi[ZITA_CELLS] = {1e9f, top, 10000, 10000, top, top, 100, top, 100, 1, 100};
    int changed = !dsp->cache_valid;
    for (int i = 0; i < ZITA_CELLS; ++i) {
        const float v = dsp->cells[i];
        /* At a rate of 2 or less, top falls below the lower limit of 1, and the lower limit then
           wins. */
        if (isfinite(v)) dsp->used[i] = zita_clamp(v, lo[i], hi[i] < lo[i] ? lo[i] : hi[i]);
        changed |= dsp->used[i] != dsp->cached[i];
    }
    return changed;
}

static void zita_eq_coefficients(zita_eq* e, float freq, float level, float SR)
{
    const float w = 6.2831853f * freq / SR;
    const float G = powf(10.0f, level / 20.0f);
    const float ratio = w / sqrtf(G);
    e->a = (1.0f - ratio) / (1.0f + ratio);
    e->b = -cosf(w) * (1.0f + e->a);
    e->G = G;
}

/* Forms every coefficient from the values in use; the same values always give the same
   coefficients, so forming them only when a value changed leaves the output identical. */
static void zita_coefficients(zitarev* dsp)
{
    const float* u = dsp->used;
    const float SR = dsp->SR;
    const float t = tanf(3.1415927f * u[CELL_XOVER] / SR);
    const float inv_t = 1.0f / t;
    dsp->lp_M = 1.0f / (inv_t + 1.0f);
    dsp->lp_D = -(1.0f - inv_t) / (inv_t + 1.0f);
    const float c = cosf(6.2831853f * u[CELL_DAMPING] / SR);
    for (int k = 0; k < ZITA_BRANCHES; ++k) {
        /* With the default times, branch 0 at 48000 Hz gets g = exp(-1.5197 / 2), about 0.468, and
           gl = exp(-1.5197 / 3), about 0.603. */
        const float g = expf(dsp->K[k] / u[CELL_MID_RT]);
        const float gl = expf(dsp->K[k] / u[CELL_LOW_RT]);
        /* Solves for the one-pole filter whose gain falls from g to g * g at the damping
           frequency, where the decay time is therefore half the mid time. */
        const float q = (1.0f - c * g * g) / (1.0f - g * g);
        /* q is at least 1 in exact arithmetic; fmaxf stops a rounding error from giving sqrtf a
           negative argument. */
        const float r = sqrtf(fmaxf(q * q - 1.0f, 0.0f));
        dsp->damp_pole[k] = q - r;
        dsp->gain_x[k] = g * (1.0f + r - q);
        /* Adds what the low band needs beyond g: at zero frequency lp equals x, so the branch gain
           becomes g + (gl - g) = gl. */
        dsp->gain_lp[k] = (gl - g) * (1.0f + r - q);
    }
    for (int ch = 0; ch < 2; ++ch) {
        zita_eq_coefficients(&dsp->eq[0][ch], u[CELL_EQ1_FREQ], u[CELL_EQ1_LEVEL], SR);
        zita_eq_coefficients(&dsp->eq[1][ch], u[CELL_EQ2_FREQ], u[CELL_EQ2_LEVEL], SR);
    }
    dsp->level_target = powf(10.0f, u[CELL_LEVEL] / 20.0f);
    dsp->predelay_samples = (int)(sp_trunc_u32((double)(0.001f * SR * u[CELL_PREDELAY])) & (ZITA_PREDELAY - 1));
    memcpy(dsp->cached, dsp->used, sizeof dsp->cached);
    dsp->cache_valid = 1;
}

/* Mixes the input with an all-pass version of itself. At the equaliser's frequency ap is -x, so
   the result is -G x; towards zero frequency ap is x and the level has no effect. With G at 1 the
   result is ap itself: the magnitude stays flat and only the phase turns. */
static inline float zita_eq_run(zita_eq* e, float x)
{
    const float u = x - (e->a * e->u2 + e->b * e->u1);
    const float ap = e->a * u + e->b * e->u1 + e->u2;
    e->u2 = e->u1;
    e->u1 = u;
    return 0.5f * ((x + ap) + e->G * (ap - x));
}

void computezitarev(zitarev* dsp, int count, float** inputs, float** outputs)
{
    if (zita_take_cells(dsp)) zita_coefficients(dsp);
    const float mix = dsp->used[CELL_MIX];
    const float level = dsp->level_target;
    const int pd = dsp->predelay_samples;
    const float M = dsp->lp_M;
    const float D = dsp->lp_D;

    for (int i = 0; i < count; ++i) {
        /* Both inputs are read before either output is written, so the outputs may be the input
           buffers. */
        const float in1 = inputs[0][i];
        const float in2 = inputs[1][i];
        /* One-pole smoothing turns steps in level and mix into glides: 1000 frames cover about 63
           % of a change, whatever the sample rate. */
        dsp->gL = 0.999f * dsp->gL + 0.001f * level;
        dsp->gM = 0.999f * dsp->gM + 0.001f * mix;

        /* iota runs on and wraps as an unsigned; the power-of-two line lengths divide its range,
           so masked positions stay continuous. */
        const unsigned pw = dsp->iota & (ZITA_PREDELAY - 1u);
        const unsigned pr = (dsp->iota - (unsigned)pd) & (ZITA_PREDELAY - 1u);
        /* Written before the read, so a predelay of 0 passes the current sample. */
        dsp->predelay_buf[0][pw] = in1;
        dsp->predelay_buf[1][pw] = in2;
        const float pL = 0.3f * dsp->predelay_buf[0][pr];
        const float pR = 0.3f * dsp->predelay_buf[1][pr];

        float y[ZITA_BRANCHES];
        for (int k = 0; k < ZITA_BRANCHES; ++k) {
            const float xk = dsp->x[k];
            dsp->lp[k] = D * dsp->lp[k] + M * (xk + dsp->x_prev[k]);
            dsp->s[k] = dsp->damp_pole[k] * dsp->s[k] + dsp->gain_x[k] * xk + dsp->gain_lp[k] * dsp->lp[k];
            const unsigned cmask = (unsigned)zita_comb_size[k] - 1u;
            float* comb = dsp->comb_line[k];
            /* 0.353553 is 1 / sqrt(8), which makes the sign matrix below preserve energy: eight
               outputs of 1 give one R of 8, scaled to 2.828, whose square is 8. The decay is then
               set by the branch filters. The tiny constant keeps a dying tail out of subnormal
               numbers. */
            comb[dsp->iota & cmask] = 0.353553f * dsp->s[k] + 1e-20f;
            const float z = comb[(dsp->iota - (unsigned)dsp->comb_delay[k]) & cmask];

            const float a = dsp->ap_out[k];
            float v;
            /* Branches 0 to 3 take the right input, 4 to 7 the left, with opposite signs of the
               all-pass coefficient. Each half negates the input for its first two branches, so on
               the frame it enters it cancels in R[0] and R[1]. */
            if (k < 4) {
                v = z + 0.6f * a + (k < 2 ? -pR : pR);
                y[k] = a - 0.6f * v;
            } else {
                v = z - 0.6f * a + (k < 6 ? -pL : pL);
                y[k] = a + 0.6f * v;
            }
            const unsigned amask = (unsigned)zita_ap_size[k] - 1u;
            float* ap = dsp->ap_line[k];
            ap[dsp->iota & amask] = v;
            dsp->ap_out[k] = ap[(dsp->iota - (unsigned)dsp->ap_delay[k]) & amask];
        }

        const float s0123 = y[0] + y[1] + y[2] + y[3];
        const float s4567 = y[4] + y[5] + y[6] + y[7];
        float R[ZITA_BRANCHES];
        R[0] = s0123 + s4567;
        R[1] = s4567 - s0123;
        R[2] = -y[0] - y[1] + y[2] + y[3] - y[4] - y[5] + y[6] + y[7];
        R[3] = y[0] + y[1] - y[2] - y[3] - y[4] - y[5] + y[6] + y[7];
        R[4] = -y[0] + y[1] - y[2] + y[3] - y[4] + y[5] - y[6] + y[7];
        R[5] = y[0] - y[1] + y[2] - y[3] - y[4] + y[5] - y[6] + y[7];
        R[6] = y[0] - y[1] - y[2] + y[3] + y[4] - y[5] - y[6] + y[7];
        R[7] = -y[0] + y[1] + y[2] - y[3] + y[4] - y[5] - y[6] + y[7];
        for (int row = 0; row < ZITA_BRANCHES; ++row) {
            const int k = zita_row_feeds[row];
            /* zita_row_feeds is a permutation, so each branch shifts once per frame. The old x
               must be saved first, as the crossover low-pass needs two successive inputs. */
            dsp->x_prev[k] = dsp->x[k];
            dsp->x[k] = R[row];
        }

        float wL = 0.37f * (R[1] + R[2]);
        float wR = 0.37f * (R[1] - R[2]);
        wL = zita_eq_run(&dsp->eq[1][0], zita_eq_run(&dsp->eq[0][0], wL));
        wR = zita_eq_run(&dsp->eq[1][1], zita_eq_run(&dsp->eq[0][1], wR));

        outputs[0][i] = dsp->gL * ((1.0f - dsp->gM) * in1 + dsp->gM * wL);
        outputs[1][i] = dsp->gL * ((1.0f - dsp->gM) * in2 + dsp->gM * wR);
        ++dsp->iota;
    }
}

SP_GENERATED_LIFECYCLE(zitarev)

int sp_zitarev_init(sp_data* sp, sp_zitarev* p)
{
    sp_ui_cells cells;
    sp_ui ui;
    /* Allocated once; a later init clears the state in place. */
    if (p->ud == NULL) p->ud = (zitarev*)calloc(1, sizeof(zitarev));
    if (p->ud == NULL) return 0;
    instanceInitzitarev(p->ud, sp->sampleRate);
    p->arg_count = 0;
    cells.count = &p->arg_count;
    cells.args = p->args;
    cells.capacity = ZITA_CELLS;
    ui = sp_ui_collector(&cells);
    buildUserInterfacezitarev(p->ud, &ui);
    /* The fields follow the order of the addSlider calls; a slider inserted there shifts the
       indexes here. */
    p->predelay = p->args[0];
    p->crossover_freq = p->args[1];
    p->low_release_time = p->args[2];
    p->mid_release_time = p->args[3];
    p->damping_freq = p->args[4];
    p->eq_freq_1 = p->args[5];
    p->eq_level_1 = p->args[6];
    p->eq_freq_2 = p->args[7];
    p->eq_level_2 = p->args[8];
    p->dry_wet_mix = p->args[9];
    p->output_level = p->args[10];
    return 1;
}

int sp_zitarev_compute(sp_data* sp, sp_zitarev* p, float* in1, float* in2, float* out1, float* out2)
{
    float* inputs[2] = {in1, in2};
    float* outputs[2] = {out1, out2};
    (void)sp;
    if (p->ud == NULL) {
        *out1 = *out2 = 0.0f;
        return 1;
    }
    computezitarev(p->ud, 1, inputs, outputs);
    sp_silence_nonfinite(out1);
    sp_silence_nonfinite(out2);
    return 1;
}

int sp_zitarev_compute_block(sp_data* sp, sp_zitarev* p, const float* in1, const float* in2, float* out1,
                             float* out2, int n)
{
    float* inputs[2] = {(float*)in1, (float*)in2}; /* read only */
    float* outputs[2] = {out1, out2};
    (void)sp;
    if (n <= 0) return 1;
    if (p->ud == NULL) {
        for (int i = 0; i < n; ++i) out1[i] = out2[i] = 0.0f;
        return 1;
    }
    /* The cells are taken up once per block, so a control change waits for the next call; with
       steady controls the result equals n single computes. */
    computezitarev(p->ud, n, inputs, outputs);
    for (int i = 0; i < n; ++i) {
        sp_silence_nonfinite(&out1[i]);
        sp_silence_nonfinite(&out2[i]);
    }
    return 1;
}

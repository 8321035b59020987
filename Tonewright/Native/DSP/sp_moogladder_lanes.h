/* The ladder filter's lanes, one filter each, in the element-wise vector types of the compiler:
   every lane does the one-sample arithmetic in its order. Included by sp_moogladder.c once per
   vector width, with
     ML_W               lanes per vector
     ML_VF, ML_VI       the float and int32 vector types of that width
     ML_(name)          the width's name for a function or type
     ML_ATTR            the functions' attributes (the instruction set)
     ML_MASK(m)         the sign bits of an int32 vector as an int; ML_FULL when all are set
     ML_SPLAT, ML_FSPLAT an int32 or float vector of one value
   No include guard: each inclusion makes one width's functions, and undefines the parameters. */

static inline ML_ATTR int ML_(all_lanes)(ML_VI m)
{
    return ML_MASK(m) == ML_FULL;
}

static inline ML_ATTR int ML_(any_lane)(ML_VI m)
{
    return ML_MASK(m) != 0;
}

/* m ? a : b per lane (m all ones or all zeros). */
static inline ML_ATTR ML_VF ML_(select)(ML_VI m, ML_VF a, ML_VF b)
{
    return (ML_VF)(((ML_VI)a & m) | ((ML_VI)b & ~m));
}

/* Out of line, so that the rare call to tanh does not crowd the registers of the common case. */
__attribute__((noinline, cold)) static ML_ATTR ML_VF ML_(saturate_each)(ML_VF x)
{
    ML_VF s;
    for (int k = 0; k < ML_W; ++k) s[k] = saturate(x[k]);
    return s;
}

/* saturate() below 0.5 in magnitude: the magnitude with the sign of a negative x, so -0 gives +0
   as it does there. */
static inline ML_ATTR ML_VF ML_(linear)(ML_VF x)
{
    const ML_VI sign = ML_SPLAT(INT32_MIN);
    return (ML_VF)(((ML_VI)x & ~sign) | ((x < 0.0f) & sign));
}

/* The lanes not below 0.5 in magnitude (NaN among them): where a saturator is not linear. */
static inline ML_ATTR ML_VI ML_(beyond_linear)(ML_VF x)
{
    const ML_VF a = (ML_VF)((ML_VI)x & (ML_VI)ML_SPLAT(INT32_MAX));
    return ~(a < 0.5f);
}

/* ML_(linear)(x), adding to `beyond` the lanes where x is not below 0.5 in magnitude or is NaN: a
   magnitude's bits, read as an integer, exceed those of the largest float below 0.5 there. */
static inline ML_ATTR ML_VF ML_(linear_noting)(ML_VF x, ML_VI* beyond)
{
    const ML_VI sign = ML_SPLAT(INT32_MIN);
    const ML_VI a = (ML_VI)x & ~sign;
    *beyond |= a > (ML_VI)ML_SPLAT(0x3EFFFFFF);
    return (ML_VF)(a | ((x < 0.0f) & sign));
}

/* saturate() per lane, the linear form for all lanes at once when all are below 0.5. */
static inline ML_ATTR ML_VF ML_(saturate)(ML_VF x)
{
    if (__builtin_expect(!ML_(any_lane)(ML_(beyond_linear)(x)), 1)) return ML_(linear)(x);
    return ML_(saturate_each)(x);
}

/* One group of lanes: the records' fields, a vector each. */
typedef struct ML_(ladder) {
    ML_VF s0, s1, s2, s3, t0, t1, t2, last4, avg, last_freq, last_res, amp_comp, tuning, r;
} ML_(ladder);

static inline ML_ATTR void ML_(load)(ML_(ladder)* g, sp_moogladder* const* p)
{
    for (int k = 0; k < ML_W; ++k) {
        const sp_moogladder* q = p[k];
        g->s0[k] = q->stage[0], g->s1[k] = q->stage[1], g->s2[k] = q->stage[2], g->s3[k] = q->stage[3];
        g->t0[k] = q->stage_tanh[0], g->t1[k] = q->stage_tanh[1], g->t2[k] = q->stage_tanh[2];
        g->last4[k] = q->last_stage4;
        g->avg[k] = q->out_avg;
        g->last_freq[k] = q->last_freq;
        g->last_res[k] = q->last_res;
        g->amp_comp[k] = q->amp_comp;
        g->tuning[k] = q->tuning;
        g->r[k] = resonance(q->res);
    }
}

static inline ML_ATTR void ML_(store)(const ML_(ladder)* g, sp_moogladder* const* p, const float* const* freq, int n)
{
    for (int k = 0; k < ML_W; ++k) {
        sp_moogladder* q = p[k];
        q->freq = freq[k][n - 1];
        q->stage[0] = g->s0[k], q->stage[1] = g->s1[k], q->stage[2] = g->s2[k], q->stage[3] = g->s3[k];
        q->stage_tanh[0] = g->t0[k], q->stage_tanh[1] = g->t1[k], q->stage_tanh[2] = g->t2[k];
        q->last_stage4 = g->last4[k];
        q->out_avg = g->avg[k];
        q->last_freq = g->last_freq[k];
        q->last_res = g->last_res[k];
        q->amp_comp = g->amp_comp[k];
        q->tuning = g->tuning[k];
    }
}

/* One sample's two passes with every saturator, from the group's state. */
static inline ML_ATTR void ML_(passes)(const ML_(ladder)* g, ML_VF x, ML_VF res4, ML_VF tune, ML_VF n[9])
{
    ML_VF n0 = g->s0, n1 = g->s1, n2 = g->s2, n3 = g->s3;
    ML_VF m0 = g->t0, m1 = g->t1, m2 = g->t2;
    ML_VF nl = g->last4, na = g->avg;
    for (int pass = 0; pass < 2; ++pass) {
        const ML_VF u = x - res4 * na;
        n0 += tune * (ML_(saturate)(u * THERMAL) - m0);
        m0 = ML_(saturate)(n0 * THERMAL);
        n1 += tune * (m0 - m1);
        m1 = ML_(saturate)(n1 * THERMAL);
        n2 += tune * (m1 - m2);
        m2 = ML_(saturate)(n2 * THERMAL);
        n3 += tune * (m2 - ML_(saturate)(n3 * THERMAL));
        na = (n3 + nl) * 0.5f;
        nl = n3;
    }
    n[0] = n0, n[1] = n1, n[2] = n2, n[3] = n3, n[4] = m0, n[5] = m1, n[6] = m2, n[7] = nl, n[8] = na;
}

/* Keeps the sample's new state (n as ladder4_passes leaves it) where it is finite, the guard per
   lane: a lane whose sample is not finite gives 0 and keeps its state and coefficients. */
static inline ML_ATTR ML_VF ML_(commit)(ML_(ladder)* g, const ML_VF n[9], ML_VI changed, ML_VF f,
                                       ML_VF comp, ML_VF tune)
{
    const ML_VF largest = ML_FSPLAT(FLT_MAX);
    const ML_VF na = n[8];
    const ML_VF magnitude = (ML_VF)((ML_VI)na & (ML_VI)ML_SPLAT(INT32_MAX));
    const ML_VI kept = magnitude <= largest;
    if (__builtin_expect(ML_(all_lanes)(kept), 1)) {
        g->s0 = n[0], g->s1 = n[1], g->s2 = n[2], g->s3 = n[3];
        g->t0 = n[4], g->t1 = n[5], g->t2 = n[6];
        g->last4 = n[7];
        g->avg = na;
        g->last_freq = ML_(select)(changed, f, g->last_freq);
        g->last_res = ML_(select)(changed, g->r, g->last_res);
        g->amp_comp = comp;
        g->tuning = tune;
        return na;
    }
    const ML_VI renewed = kept & changed;
    g->s0 = ML_(select)(kept, n[0], g->s0), g->s1 = ML_(select)(kept, n[1], g->s1);
    g->s2 = ML_(select)(kept, n[2], g->s2), g->s3 = ML_(select)(kept, n[3], g->s3);
    g->t0 = ML_(select)(kept, n[4], g->t0), g->t1 = ML_(select)(kept, n[5], g->t1), g->t2 = ML_(select)(kept, n[6], g->t2);
    g->last4 = ML_(select)(kept, n[7], g->last4);
    g->avg = ML_(select)(kept, na, g->avg);
    g->last_freq = ML_(select)(renewed, f, g->last_freq);
    g->last_res = ML_(select)(renewed, g->r, g->last_res);
    g->amp_comp = ML_(select)(kept, comp, g->amp_comp);
    g->tuning = ML_(select)(kept, tune, g->tuning);
    return (ML_VF)((ML_VI)na & kept);
}

/* G groups side by side, sample by sample, so that their chains of dependent steps overlap.
   Each sample first runs every group's two passes with the saturators as the linear form, noting any
   saturator input at 0.5 or beyond (or NaN); a group that had one runs its sample again with
   every saturator, from the same state. */
static inline ML_ATTR __attribute__((always_inline)) void ML_(groups)(sp_data* sp, const int G, sp_moogladder* const* p,
                                                                const float* const* in, const float* const* freq,
                                                                float* const* out, int n)
{
    ML_(ladder) g[4];
    SP_ML_UNROLL for (int j = 0; j < G; ++j) ML_(load)(&g[j], p + ML_W * j);
    for (int i = 0; i < n; ++i) {
        ML_VF x[4], f[4], comp[4], tune[4], res4[4];
        ML_VI changed[4];
        SP_ML_UNROLL for (int j = 0; j < G; ++j) {
            const float* const* lin = in + ML_W * j;
            const float* const* lfreq = freq + ML_W * j;
            for (int k = 0; k < ML_W; ++k) x[j][k] = lin[k][i], f[j][k] = lfreq[k][i];
            /* update(): a lane whose cutoff or resonance differs from the last takes new coefficients. */
            changed[j] = (f[j] != g[j].last_freq) | (g[j].r != g[j].last_res);
            comp[j] = g[j].amp_comp, tune[j] = g[j].tuning;
            if (__builtin_expect(ML_(any_lane)(changed[j]), 0)) {
                for (int k = 0; k < ML_W; ++k) {
                    if (!changed[j][k]) continue;
                    float c, t;
                    coefficients(sp, f[j][k], &c, &t);
                    comp[j][k] = c;
                    tune[j][k] = t;
                }
            }
            res4[j] = 4.0f * g[j].r * comp[j];
        }
        ML_VF n0[4], n1[4], n2[4], n3[4], m0[4], m1[4], m2[4], nl[4], na[4];
        ML_VI beyond[4];
        SP_ML_UNROLL for (int j = 0; j < G; ++j) {
            n0[j] = g[j].s0, n1[j] = g[j].s1, n2[j] = g[j].s2, n3[j] = g[j].s3;
            m0[j] = g[j].t0, m1[j] = g[j].t1, m2[j] = g[j].t2;
            nl[j] = g[j].last4, na[j] = g[j].avg;
            beyond[j] = ML_SPLAT(0);
        }
        SP_ML_UNROLL for (int pass = 0; pass < 2; ++pass) {
            SP_ML_UNROLL for (int j = 0; j < G; ++j) {
                const ML_VF m = ML_(linear_noting)((x[j] - res4[j] * na[j]) * THERMAL, &beyond[j]);
                n0[j] += tune[j] * (m - m0[j]);
            }
            SP_ML_UNROLL for (int j = 0; j < G; ++j) {
                const ML_VF m = ML_(linear_noting)(n0[j] * THERMAL, &beyond[j]);
                n1[j] += tune[j] * (m - m1[j]);
                m0[j] = m;
            }
            SP_ML_UNROLL for (int j = 0; j < G; ++j) {
                const ML_VF m = ML_(linear_noting)(n1[j] * THERMAL, &beyond[j]);
                n2[j] += tune[j] * (m - m2[j]);
                m1[j] = m;
            }
            SP_ML_UNROLL for (int j = 0; j < G; ++j) {
                const ML_VF w = ML_(linear_noting)(n3[j] * THERMAL, &beyond[j]);
                const ML_VF m = ML_(linear_noting)(n2[j] * THERMAL, &beyond[j]);
                n3[j] += tune[j] * (m - w);
                m2[j] = m;
                na[j] = (n3[j] + nl[j]) * 0.5f;
                nl[j] = n3[j];
            }
        }
        SP_ML_UNROLL for (int j = 0; j < G; ++j) {
            ML_VF next[9] = {n0[j], n1[j], n2[j], n3[j], m0[j], m1[j], m2[j], nl[j], na[j]};
            if (__builtin_expect(ML_(any_lane)(beyond[j]), 0)) ML_(passes)(&g[j], x[j], res4[j], tune[j], next);
            const ML_VF y = ML_(commit)(&g[j], next, changed[j], f[j], comp[j], tune[j]);
            float* const* lout = out + ML_W * j;
            for (int k = 0; k < ML_W; ++k) lout[k][i] = y[k];
        }
    }
    SP_ML_UNROLL for (int j = 0; j < G; ++j) ML_(store)(&g[j], p + ML_W * j, freq + ML_W * j, n);
}

#undef ML_W
#undef ML_VF
#undef ML_VI
#undef ML_
#undef ML_ATTR
#undef ML_MASK
#undef ML_FULL
#undef ML_SPLAT
#undef ML_FSPLAT

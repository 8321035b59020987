/* The ladder filter's lanes, one filter each, in the element-wise vector types of the compiler:
   every lane does the one-sample arithmetic in its order. Included by sp_moogladder.c once per
   vector width, with
     ML_W               lanes per vector
     ML_VF, ML_VI       the float and int32 vector types of that width
     ML_(name)          the width's name for a function or type
     ML_ATTR            the functions' attributes (the instruction set)
     ML_MASK(m)         the sign bits of an int32 vector as an int; ML_FULL when all are set
     ML_SPLAT, ML_FSPLAT an int32 or float vector of one value
     ML_TRANSPOSE(t)    transposes the ML_W x ML_W floats of the vectors t[0 .. ML_W-1] in place
   No include guard: each inclusion makes one width's functions, and undefines the parameters. */

static inline ML_ATTR __attribute__((always_inline)) int ML_(all_lanes)(ML_VI m)
{
    return ML_MASK(m) == ML_FULL;
}

static inline ML_ATTR __attribute__((always_inline)) int ML_(any_lane)(ML_VI m)
{
    return ML_MASK(m) != 0;
}

/* m ? a : b per lane (m all ones or all zeros). */
static inline ML_ATTR __attribute__((always_inline)) ML_VF ML_(select)(ML_VI m, ML_VF a, ML_VF b)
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
static inline ML_ATTR __attribute__((always_inline)) ML_VF ML_(linear)(ML_VF x)
{
    const ML_VI sign = ML_SPLAT(INT32_MIN);
    return (ML_VF)(((ML_VI)x & ~sign) | ((x < 0.0f) & sign));
}

/* The lanes not below 0.5 in magnitude (NaN among them): where a saturator is not linear. */
static inline ML_ATTR __attribute__((always_inline)) ML_VI ML_(beyond_linear)(ML_VF x)
{
    const ML_VF a = (ML_VF)((ML_VI)x & (ML_VI)ML_SPLAT(INT32_MAX));
    return ~(a < 0.5f);
}

/* ML_(linear)(x), adding to `beyond` the lanes where x is not below 0.5 in magnitude or is NaN: a
   magnitude's bits, read as an integer, exceed those of the largest float below 0.5 there. With
   `add`, the result is x + 0, one addition on the chain instead of bit operations between two
   arithmetic ones: the same bits where x is not NaN (-0 becomes +0, the rest stays), unless
   denormals are read as zero while results are not flushed (see plain_zero_add). */
static inline ML_ATTR __attribute__((always_inline)) ML_VF ML_(linear_noting)(ML_VF x, ML_VI* beyond, const int add)
{
    const ML_VI sign = ML_SPLAT(INT32_MIN);
    const ML_VI a = (ML_VI)x & ~sign;
    *beyond |= a > (ML_VI)ML_SPLAT(0x3EFFFFFF);
    if (add) return x + 0.0f;
    return (ML_VF)(a | ((x < 0.0f) & sign));
}

/* saturate() per lane, the linear form for all lanes at once when all are below 0.5. */
static inline ML_ATTR __attribute__((always_inline)) ML_VF ML_(saturate)(ML_VF x)
{
    if (__builtin_expect(!ML_(any_lane)(ML_(beyond_linear)(x)), 1)) return ML_(linear)(x);
    return ML_(saturate_each)(x);
}

/* One group of lanes: the records' fields, a vector each. */
typedef struct ML_(ladder) {
    ML_VF s0, s1, s2, s3, t0, t1, t2, last4, avg, last_freq, last_res, amp_comp, tuning, r;
} ML_(ladder);

/* The fields move between the records and the vectors through arrays, so that the vectors are
   only ever read and written whole (and the compiler keeps them in registers). */
enum { ML_(fields) = 14 };

static inline ML_ATTR __attribute__((always_inline)) void ML_(load)(ML_(ladder)* g, sp_moogladder* const* p)
{
    float v[ML_(fields)][ML_W];
    for (int k = 0; k < ML_W; ++k) {
        const sp_moogladder* q = p[k];
        v[0][k] = q->stage[0], v[1][k] = q->stage[1], v[2][k] = q->stage[2], v[3][k] = q->stage[3];
        v[4][k] = q->stage_tanh[0], v[5][k] = q->stage_tanh[1], v[6][k] = q->stage_tanh[2];
        v[7][k] = q->last_stage4;
        v[8][k] = q->out_avg;
        v[9][k] = q->last_freq;
        v[10][k] = q->last_res;
        v[11][k] = q->amp_comp;
        v[12][k] = q->tuning;
        v[13][k] = resonance(q->res);
    }
    ML_VF w[ML_(fields)];
    __builtin_memcpy(w, v, sizeof w);
    g->s0 = w[0], g->s1 = w[1], g->s2 = w[2], g->s3 = w[3], g->t0 = w[4], g->t1 = w[5], g->t2 = w[6];
    g->last4 = w[7], g->avg = w[8], g->last_freq = w[9], g->last_res = w[10], g->amp_comp = w[11];
    g->tuning = w[12], g->r = w[13];
}

/* Leaves last[k] as lane k's cutoff in the record. */
static inline ML_ATTR __attribute__((always_inline)) void ML_(store)(const ML_(ladder)* g, sp_moogladder* const* p, const float* last)
{
    const ML_VF w[ML_(fields)] = {g->s0, g->s1, g->s2, g->s3, g->t0, g->t1, g->t2,
                                  g->last4, g->avg, g->last_freq, g->last_res, g->amp_comp, g->tuning, g->r};
    float v[ML_(fields)][ML_W];
    __builtin_memcpy(v, w, sizeof v);
    for (int k = 0; k < ML_W; ++k) {
        sp_moogladder* q = p[k];
        q->freq = last[k];
        q->stage[0] = v[0][k], q->stage[1] = v[1][k], q->stage[2] = v[2][k], q->stage[3] = v[3][k];
        q->stage_tanh[0] = v[4][k], q->stage_tanh[1] = v[5][k], q->stage_tanh[2] = v[6][k];
        q->last_stage4 = v[7][k];
        q->out_avg = v[8][k];
        q->last_freq = v[9][k];
        q->last_res = v[10][k];
        q->amp_comp = v[11][k];
        q->tuning = v[12][k];
    }
}

/* New coefficients for the lanes of f that changed, the others' kept from comp and tune. */
typedef struct ML_(coefficients) {
    ML_VF comp, tune;
} ML_(coefficients);

__attribute__((noinline, cold)) static ML_ATTR ML_(coefficients)
    ML_(renew)(sp_data* sp, ML_VI changed, ML_VF f, ML_VF comp, ML_VF tune)
{
    ML_(coefficients) r = {comp, tune};
    for (int k = 0; k < ML_W; ++k) {
        if (!changed[k]) continue;
        float c, t;
        coefficients(sp, f[k], &c, &t);
        r.comp[k] = c;
        r.tune[k] = t;
    }
    return r;
}

/* A sample's new stage values, or the state they replace. */
typedef struct ML_(stages) {
    ML_VF s0, s1, s2, s3, t0, t1, t2, last4, avg;
} ML_(stages);

/* One sample's two passes with every saturator, from the state `from`. Out of line: it runs only
   where a stage leaves the saturators' linear range. */
__attribute__((noinline, cold)) static ML_ATTR ML_(stages)
    ML_(passes)(ML_(stages) from, ML_VF x, ML_VF res4, ML_VF tune)
{
    ML_VF n0 = from.s0, n1 = from.s1, n2 = from.s2, n3 = from.s3;
    ML_VF m0 = from.t0, m1 = from.t1, m2 = from.t2;
    ML_VF nl = from.last4, na = from.avg;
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
    return (ML_(stages)){n0, n1, n2, n3, m0, m1, m2, nl, na};
}

/* Keeps the sample's new state n where it is finite, the guard per lane: a lane whose sample is
   not finite gives 0 and keeps its state and coefficients. */
static inline ML_ATTR __attribute__((always_inline)) ML_VF ML_(commit)(ML_(ladder)* g, ML_(stages) n, ML_VI changed,
                                                                 ML_VF f, ML_VF comp, ML_VF tune)
{
    const ML_VF largest = ML_FSPLAT(FLT_MAX);
    const ML_VF na = n.avg;
    const ML_VF magnitude = (ML_VF)((ML_VI)na & (ML_VI)ML_SPLAT(INT32_MAX));
    const ML_VI kept = magnitude <= largest;
    if (__builtin_expect(ML_(all_lanes)(kept), 1)) {
        g->s0 = n.s0, g->s1 = n.s1, g->s2 = n.s2, g->s3 = n.s3;
        g->t0 = n.t0, g->t1 = n.t1, g->t2 = n.t2;
        g->last4 = n.last4;
        g->avg = na;
        g->last_freq = ML_(select)(changed, f, g->last_freq);
        g->last_res = ML_(select)(changed, g->r, g->last_res);
        g->amp_comp = comp;
        g->tuning = tune;
        return na;
    }
    const ML_VI renewed = kept & changed;
    g->s0 = ML_(select)(kept, n.s0, g->s0), g->s1 = ML_(select)(kept, n.s1, g->s1);
    g->s2 = ML_(select)(kept, n.s2, g->s2), g->s3 = ML_(select)(kept, n.s3, g->s3);
    g->t0 = ML_(select)(kept, n.t0, g->t0), g->t1 = ML_(select)(kept, n.t1, g->t1), g->t2 = ML_(select)(kept, n.t2, g->t2);
    g->last4 = ML_(select)(kept, n.last4, g->last4);
    g->avg = ML_(select)(kept, na, g->avg);
    g->last_freq = ML_(select)(renewed, f, g->last_freq);
    g->last_res = ML_(select)(renewed, g->r, g->last_res);
    g->amp_comp = ML_(select)(kept, comp, g->amp_comp);
    g->tuning = ML_(select)(kept, tune, g->tuning);
    return (ML_VF)((ML_VI)na & kept);
}

/* One sample of G groups side by side, so that their chains of dependent steps overlap: x[j] and
   f[j] are group j's inputs and cutoffs, y[j] receives its outputs; `add` as for linear_noting. Every group's two passes run
   first with the saturators as the linear form, noting any saturator input at 0.5 or beyond (or
   NaN); a group that had one runs its sample again with every saturator, from the same state. */
static inline ML_ATTR __attribute__((always_inline)) void ML_(step)(sp_data* sp, const int G, const int add,
                                                              ML_(ladder)* g, const ML_VF* x, const ML_VF* f, ML_VF* y)
{
    ML_VF comp[4], tune[4], res4[4];
    ML_VI changed[4];
    SP_ML_UNROLL for (int j = 0; j < G; ++j) {
        /* update(): a lane whose cutoff or resonance differs from the last takes new coefficients. */
        changed[j] = (f[j] != g[j].last_freq) | (g[j].r != g[j].last_res);
        comp[j] = g[j].amp_comp, tune[j] = g[j].tuning;
        if (__builtin_expect(ML_(any_lane)(changed[j]), 0)) {
            const ML_(coefficients) c = ML_(renew)(sp, changed[j], f[j], comp[j], tune[j]);
            comp[j] = c.comp, tune[j] = c.tune;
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
            const ML_VF m = ML_(linear_noting)((x[j] - res4[j] * na[j]) * THERMAL, &beyond[j], add);
            n0[j] += tune[j] * (m - m0[j]);
        }
        SP_ML_UNROLL for (int j = 0; j < G; ++j) {
            const ML_VF m = ML_(linear_noting)(n0[j] * THERMAL, &beyond[j], add);
            n1[j] += tune[j] * (m - m1[j]);
            m0[j] = m;
        }
        SP_ML_UNROLL for (int j = 0; j < G; ++j) {
            const ML_VF m = ML_(linear_noting)(n1[j] * THERMAL, &beyond[j], add);
            n2[j] += tune[j] * (m - m2[j]);
            m1[j] = m;
        }
        SP_ML_UNROLL for (int j = 0; j < G; ++j) {
            const ML_VF w = ML_(linear_noting)(n3[j] * THERMAL, &beyond[j], add);
            const ML_VF m = ML_(linear_noting)(n2[j] * THERMAL, &beyond[j], add);
            n3[j] += tune[j] * (m - w);
            m2[j] = m;
            na[j] = (n3[j] + nl[j]) * 0.5f;
            nl[j] = n3[j];
        }
    }
    SP_ML_UNROLL for (int j = 0; j < G; ++j) {
        ML_(stages) next = {n0[j], n1[j], n2[j], n3[j], m0[j], m1[j], m2[j], nl[j], na[j]};
        if (__builtin_expect(ML_(any_lane)(beyond[j]), 0)) {
            const ML_(stages) from = {g[j].s0, g[j].s1, g[j].s2, g[j].s3, g[j].t0, g[j].t1, g[j].t2, g[j].last4, g[j].avg};
            next = ML_(passes)(from, x[j], res4[j], tune[j]);
        }
        y[j] = ML_(commit)(&g[j], next, changed[j], f[j], comp[j], tune[j]);
    }
}

/* t[s] receives every lane's sample i + s: the lanes' ML_W samples from i, transposed. */
static inline ML_ATTR __attribute__((always_inline)) void ML_(tile_load)(const float* const* lanes, int i, ML_VF t[ML_W])
{
    for (int k = 0; k < ML_W; ++k) __builtin_memcpy(&t[k], lanes[k] + i, sizeof(ML_VF));
    ML_TRANSPOSE(t);
}

/* The inverse of tile_load: t[s] holds every lane's sample s; t is left transposed. */
static inline ML_ATTR __attribute__((always_inline)) void ML_(tile_store)(float* const* lanes, int i, ML_VF t[ML_W])
{
    ML_TRANSPOSE(t);
    for (int k = 0; k < ML_W; ++k) __builtin_memcpy(lanes[k] + i, &t[k], sizeof(ML_VF));
}

/* Whether every cutoff of the stretch has the bits of the first, in every lane. */
static inline ML_ATTR int ML_(cutoffs_held)(const float* const* freq, int lanes, int n)
{
    for (int k = 0; k < lanes; ++k) {
        const float* f = freq[k];
        int32_t first;
        __builtin_memcpy(&first, f, sizeof first);
        const ML_VI splat = ML_SPLAT(first);
        ML_VI differ = ML_SPLAT(0);
        int i = 0;
        for (; i + ML_W <= n; i += ML_W) {
            ML_VI bits;
            __builtin_memcpy(&bits, f + i, sizeof bits);
            differ |= bits ^ splat;
        }
        for (; i < n; ++i) {
            int32_t bits;
            __builtin_memcpy(&bits, f + i, sizeof bits);
            differ[0] |= bits ^ first;
        }
        for (int w = 0; w < ML_W; ++w)
            if (differ[w] != 0) return 0;
    }
    return 1;
}

/* G groups side by side over n samples. Whole tiles of ML_W samples move between the lanes'
   buffers and the vectors by transposes; the samples after the last whole tile one at a time.
   Cutoffs that hold still over the stretch (the synth's usual case) are read once; `add` as for
   linear_noting. Given `cutoff`,
   lane k's cutoff is cutoff[k] throughout and freq is not read. */
static inline ML_ATTR __attribute__((always_inline)) void ML_(groups)(sp_data* sp, const int G, const int add,
                                                                sp_moogladder* const* p,
                                                                const float* const* in, const float* const* freq,
                                                                const float* cutoff, float* const* out, int n)
{
    ML_(ladder) g[4];
    SP_ML_UNROLL for (int j = 0; j < G; ++j) ML_(load)(&g[j], p + ML_W * j);
    const int held = cutoff != NULL || ML_(cutoffs_held)(freq, ML_W * G, n);
    float first[4 * ML_W], last[4 * ML_W];
    for (int k = 0; k < ML_W * G; ++k) {
        first[k] = cutoff != NULL ? cutoff[k] : freq[k][0];
        last[k] = cutoff != NULL ? cutoff[k] : freq[k][n - 1];
    }
    ML_VF xs[4][ML_W], fs[4][ML_W], ys[4][ML_W];
    if (held) {
        SP_ML_UNROLL for (int j = 0; j < G; ++j) {
            ML_VF f;
            __builtin_memcpy(&f, first + ML_W * j, sizeof f);
            for (int s = 0; s < ML_W; ++s) fs[j][s] = f;
        }
    }
    int i = 0;
    for (; i + ML_W <= n; i += ML_W) {
        SP_ML_UNROLL for (int j = 0; j < G; ++j) {
            ML_(tile_load)(in + ML_W * j, i, xs[j]);
            if (!held) ML_(tile_load)(freq + ML_W * j, i, fs[j]);
        }
        for (int s = 0; s < ML_W; ++s) {
            ML_VF x[4], f[4], y[4];
            SP_ML_UNROLL for (int j = 0; j < G; ++j) x[j] = xs[j][s], f[j] = fs[j][s];
            ML_(step)(sp, G, add, g, x, f, y);
            SP_ML_UNROLL for (int j = 0; j < G; ++j) ys[j][s] = y[j];
        }
        SP_ML_UNROLL for (int j = 0; j < G; ++j) ML_(tile_store)(out + ML_W * j, i, ys[j]);
    }
    for (; i < n; ++i) {
        ML_VF x[4], f[4], y[4];
        SP_ML_UNROLL for (int j = 0; j < G; ++j) {
            float xj[ML_W];
            for (int k = 0; k < ML_W; ++k) xj[k] = in[ML_W * j + k][i];
            __builtin_memcpy(&x[j], xj, sizeof x[j]);
            if (held) {
                f[j] = fs[j][0];
            } else {
                float fj[ML_W];
                for (int k = 0; k < ML_W; ++k) fj[k] = freq[ML_W * j + k][i];
                __builtin_memcpy(&f[j], fj, sizeof f[j]);
            }
        }
        ML_(step)(sp, G, add, g, x, f, y);
        SP_ML_UNROLL for (int j = 0; j < G; ++j) {
            float yj[ML_W];
            __builtin_memcpy(yj, &y[j], sizeof yj);
            for (int k = 0; k < ML_W; ++k) out[ML_W * j + k][i] = yj[k];
        }
    }
    SP_ML_UNROLL for (int j = 0; j < G; ++j) ML_(store)(&g[j], p + ML_W * j, last + ML_W * j);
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
#undef ML_TRANSPOSE

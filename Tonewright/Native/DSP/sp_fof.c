#include "Tonewright/Native/DSP/sp_fof.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_time.h"

#define FOF_CYCLE 16777216
#define FOF_MASK 0xFFFFFF

/* ---- pool ---- */

static void fof_pool_release(sp_fof_pool* pool)
{
    sp_auxdata_free(&pool->memory);
    pool->grains = NULL;
    pool->size = 0;
    pool->head.next_active = pool->head.next_free = NULL;
}

/* Every grain free, none active. 0 for a size out of range (an empty pool). */
static int fof_pool_init(sp_fof_pool* pool, int size)
{
    fof_pool_release(pool);
    if (size < 0 || size > SP_FOF_MAX_GRAINS) return 0;
    if (size == 0) return 1;
    if (!sp_auxdata_alloc(&pool->memory, (uint64_t)size * sizeof(sp_fof_grain))) return 0; /* empty pool */
    pool->size = size;
    pool->grains = (sp_fof_grain*)pool->memory.data;
    for (int i = 0; i + 1 < size; ++i) pool->grains[i].next_free = &pool->grains[i + 1];
    pool->head.next_free = &pool->grains[0];
    return 1;
}

/* The first free grain, or NULL when the pool is exhausted. */
static sp_fof_grain* fof_first_free(sp_fof_pool* pool)
{
    return pool->head.next_free;
}

/* Takes g (the first free grain) off the free list onto the front of the active list. */
static void fof_activate(sp_fof_pool* pool, sp_fof_grain* g)
{
    pool->head.next_free = g->next_free;
    g->next_active = pool->head.next_active;
    pool->head.next_active = g;
}

/* Unlinks the active grain after prev and puts it at the front of the free list; returns the
   grain that follows it. */
static sp_fof_grain* fof_retire(sp_fof_pool* pool, sp_fof_grain* prev, sp_fof_grain* g)
{
    prev->next_active = g->next_active;
    g->next_free = pool->head.next_free;
    pool->head.next_free = g;
    return prev->next_active;
}

/* ---- shared arithmetic ---- */

static int32_t fof_add(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a + (uint32_t)b);
}

/* trunc(x) AND 0xFFFFFF for any finite x (reducing by 2^24 first keeps the low 24 bits); 0 when
   x is not finite. */
static int32_t fof_phase24(double x)
{
    if (!isfinite(x)) return 0;
    return (int32_t)fmod(x, 16777216.0) & FOF_MASK;
}

/* The fundamental phase of an initial phase in cycles: 2^24 (a grain on the first sample) for 0
   (and for a value that is not finite), else the phase within one cycle, a negative one wrapped
   upwards. */
static int32_t fof_initial_phase(float initialPhase)
{
    if (initialPhase == 0.0f || !isfinite(initialPhase)) return FOF_CYCLE;
    const double cycles = (double)initialPhase - floor((double)initialPhase);
    return (int32_t)(cycles * 16777216.0) & FOF_MASK;
}

/* Table entry of a phase's index, wrapped for a table whose length is not a power of two. */
static uint64_t fof_index(const sp_ftbl* ft, uint32_t i)
{
    return i < ft->size ? i : i % ft->size;
}

/* Octaviation: 0 when no grain starts this period; otherwise 1 with *a the grain's amplitude. */
static int fof_octaviate(float octaviation, float amp, int* fofCount, float* a)
{
    *a = amp;
    if (!(octaviation > 0.0f)) return 1;
    int32_t n = sp_trunc_i32(octaviation);
    if (n > 30) n = 30;
    *fofCount = (int)((uint32_t)*fofCount + 1u);
    const uint32_t count = (uint32_t)*fofCount;
    const uint32_t octave = 1u << n;
    if ((count & (octave - 1u)) != 0) return 0;
    if ((count & octave) != 0) *a = ((float)(n + 1) - octaviation) * amp;
    return 1;
}

/* The decay per sample of a bandwidth, recomputed when it changed; a bandwidth whose factor is
   not finite keeps the previous one. Returns whether the bandwidth equalled the previous one. */
static int fof_bandwidth(float bandwidth, int sr, float* prevBand, float* expAmp)
{
    if (bandwidth == *prevBand) return 1;
    const float e = (float)exp((double)bandwidth * (-3.141592653589793) / (double)sr);
    if (isfinite(e)) {
        *prevBand = bandwidth;
        *expAmp = e;
    }
    return 0;
}

/* x^n by repeated squaring in float, n >= 0. */
static float fof_power(float x, int n)
{
    float r = 1.0f;
    while (n > 0) {
        if (n & 1) r *= x;
        x *= x;
        n >>= 1;
    }
    return r;
}

/* The gain that makes up for the decay over a rise of s samples. */
static void fof_pre_amp(int s, int bandUnchanged, float expAmp, int* prevRiseSamples, float* preAmp)
{
    if (bandUnchanged && s == *prevRiseSamples) return;
    *prevRiseSamples = s;
    if (s == 0)
        *preAmp = 1.0f;
    else if (s > 0)
        *preAmp = fof_power(1.0f / expAmp, s);
    else
        *preAmp = fof_power(expAmp, s == INT32_MIN ? INT32_MAX : -s);
}

/* rise_inc of a rise time (at least 1) and the rise's length in samples. */
static int fof_rise(sp_fof_grain* g, float phaseFactor, float riseTime)
{
    int32_t inc = sp_trunc_i32((double)phaseFactor / (double)riseTime);
    if (inc < 1) inc = 1;
    g->rise_inc = inc;
    return FOF_CYCLE / inc;
}

static void fof_decay(sp_fof_grain* g, float phaseFactor, float decayTime, int sr)
{
    g->decay_samples = sp_trunc_i32((double)(decayTime * (float)sr));
    g->decay_inc = g->decay_samples >= 1 ? sp_trunc_i32((double)phaseFactor / (double)decayTime) : 0;
    g->decay_phase = FOF_MASK;
}

/* The window shapes of an active grain: the rise read forwards, the decay backwards. */
static float fof_envelope(sp_fof_grain* g, const sp_ftbl* win, float v)
{
    if (g->rise_phase <= FOF_MASK) {
        v *= win->table[fof_index(win, g->rise_phase >> win->fractionBits)];
        g->rise_phase += (uint32_t)g->rise_inc;
    }
    if (g->remaining <= g->decay_samples) {
        v *= win->table[fof_index(win, g->decay_phase >> win->fractionBits)];
        const int64_t next = (int64_t)g->decay_phase - (int64_t)g->decay_inc;
        g->decay_phase = next > 0 ? (uint32_t)next : 0u;
    }
    return v;
}

static int fof_table_missing(const sp_ftbl* ft)
{
    return ft == NULL || ft->size == 0;
}

/* Grain state that fof and fog set alike at init. */
#define FOF_INIT_GRAIN_STATE(p, poolSize, initialPhase)        \
    do {                                                       \
        (p)->pool_size = (float)(poolSize);                    \
        (p)->initial_phase = (initialPhase);                   \
        (p)->fund_phase = fof_initial_phase(initialPhase);     \
        (p)->fof_count = -1;                                   \
        (p)->prev_rise_samples = 0;                            \
        (p)->prev_band = 0.0f;                                 \
        (p)->exp_amp = 1.0f;                                   \
        (p)->pre_amp = 1.0f;                                   \
    } while (0)

/* ---- sp_fof ---- */

int sp_fof_create(sp_fof** p)
{
    *p = (sp_fof*)calloc(1, sizeof(sp_fof));
    return 1;
}

int sp_fof_destroy(sp_fof** p)
{
    fof_pool_release(&(*p)->pool);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_fof_init(sp_data* sp, sp_fof* p, sp_ftbl* sine, sp_ftbl* window, int poolSize, float initialPhase)
{
    (void)sp;
    p->amp = 0.5f;
    p->fundamental = 100.0f;
    p->formant = 500.0f;
    p->octaviation = 0.0f;
    p->bandwidth = 50.0f;
    p->rise_time = 0.003f;
    p->duration = 0.02f;
    p->decay_time = 0.0007f;
    FOF_INIT_GRAIN_STATE(p, poolSize, initialPhase);
    p->fof_type = 1;
    p->form_mod = 0;
    p->sine = sine;
    p->window = window;
    return fof_pool_init(&p->pool, poolSize);
}

static void fof_start(sp_data* sp, sp_fof* p)
{
    const int sr = sp->sampleRate;
    const float F1 = p->sine->phaseFactor;
    float a;
    if (!fof_octaviate(p->octaviation, p->amp, &p->fof_count, &a)) return;
    sp_fof_grain* g = fof_first_free(&p->pool);
    if (g == NULL) return; /* pool exhausted: this grain is skipped */
    const int remaining = sp_trunc_i32((double)(p->duration * (float)sr));
    if (remaining < 1) return;

    const int32_t formPhase =
        p->fundamental == 0.0f ? 0 : fof_phase24((double)p->formant * (double)p->fund_phase / (double)p->fundamental);
    const int bandUnchanged = fof_bandwidth(p->bandwidth, sr, &p->prev_band, &p->exp_amp);
    int s = 0;
    g->rise_inc = 0;
    if (p->formant == 0.0f || 1.0f / (float)sr > p->rise_time) {
        g->rise_phase = FOF_CYCLE;
    } else {
        double t = (double)formPhase / (double)p->formant;
        if (p->formant < 0.0f && formPhase != 0) t = (16777216.0 - (double)formPhase) / (double)-p->formant;
        g->rise_phase = sp_trunc_u32(t / (double)p->rise_time);
        s = fof_rise(g, F1, p->rise_time);
    }
    fof_pre_amp(s, bandUnchanged, p->exp_amp, &p->prev_rise_samples, &p->pre_amp);
    const float grainAmp = a * p->pre_amp;
    if (!isfinite(grainAmp)) return; /* no grain rather than one that plays NaN */

    g->remaining = remaining;
    g->form_phase = formPhase;
    g->form_inc = sp_trunc_i32((double)(p->formant * F1));
    g->grain_amp = grainAmp;
    g->decay_factor = p->exp_amp;
    fof_decay(g, F1, p->decay_time, sr);
    fof_activate(&p->pool, g);
}

/* One sample of an active grain: its share of the sum, the grain stepped on (its amplitude
   decayed unless this was its last sample). With `follow` the grain steps by the current formant's
   step. */
static inline float fof_grain_sample(sp_fof_grain* g, const sp_ftbl* tbl1, const sp_ftbl* win, int follow,
                                     int32_t currentStep)
{
    const uint64_t i = fof_index(tbl1, (uint32_t)g->form_phase >> tbl1->fractionBits);
    const float frac = (float)((uint32_t)g->form_phase & tbl1->fractionMask) * tbl1->fractionScale;
    float v = tbl1->table[i] + (tbl1->table[i + 1] - tbl1->table[i]) * frac;
    g->form_phase = fof_add(g->form_phase, follow ? currentStep : g->form_inc) & FOF_MASK;
    v = fof_envelope(g, win, v);
    const float share = v * g->grain_amp;
    g->remaining -= 1;
    if (g->remaining > 0) g->grain_amp *= g->decay_factor;
    return share;
}

/* The samples from the current one (at most n) before the next on which a grain may start, the
   fundamental phase stepped past them. */
static int fof_stretch(int32_t* fundPhase, int32_t step, int n)
{
    int m = 1;
    *fundPhase = fof_add(*fundPhase, step);
    while (m < n && *fundPhase < FOF_CYCLE) {
        *fundPhase = fof_add(*fundPhase, step);
        ++m;
    }
    return m;
}

int sp_fof_compute(sp_data* sp, sp_fof* p, float* in, float* out)
{
    (void)in;
    *out = 0.0f;
    if (fof_table_missing(p->sine) || fof_table_missing(p->window)) return 1;
    const sp_ftbl* tbl1 = p->sine;
    const float F1 = tbl1->phaseFactor;

    if (p->fund_phase >= FOF_CYCLE) {
        p->fund_phase &= FOF_MASK;
        fof_start(sp, p);
    }

    const int32_t currentStep = sp_trunc_i32((double)(p->formant * F1));
    float sum = 0.0f;
    sp_fof_grain* prev = &p->pool.head;
    sp_fof_grain* g = prev->next_active;
    while (g != NULL) {
        sum += fof_grain_sample(g, tbl1, p->window, p->form_mod != 0, currentStep);
        if (g->remaining <= 0) {
            g = fof_retire(&p->pool, prev, g);
        } else {
            prev = g;
            g = g->next_active;
        }
    }
    p->fund_phase = fof_add(p->fund_phase, sp_trunc_i32((double)(p->fundamental * F1)));
    *out = sum;
    sp_silence_nonfinite(out);
    return 1;
}

int sp_fof_compute_block(sp_data* sp, sp_fof* p, const float* in, float* out, int n)
{
    (void)in;
    if (n <= 0) return 1;
    for (int i = 0; i < n; ++i) out[i] = 0.0f;
    if (fof_table_missing(p->sine) || fof_table_missing(p->window)) return 1;
    const sp_ftbl* tbl1 = p->sine;
    const sp_ftbl* win = p->window;
    const float F1 = tbl1->phaseFactor;
    const int32_t currentStep = sp_trunc_i32((double)(p->formant * F1));
    const int32_t step = sp_trunc_i32((double)(p->fundamental * F1));
    const int follow = p->form_mod != 0;
    int a = 0;
    while (a < n) {
        /* As sp_fog_compute_block: a grain may start on sample a only; each grain adds its share
           to its samples in the order of the list. */
        if (p->fund_phase >= FOF_CYCLE) {
            p->fund_phase &= FOF_MASK;
            fof_start(sp, p);
        }
        const int b = a + fof_stretch(&p->fund_phase, step, n - a);
        sp_fof_grain* prev = &p->pool.head;
        sp_fof_grain* g = prev->next_active;
        while (g != NULL) {
            sp_fof_grain local = *g;
            const int m = local.remaining < b - a ? local.remaining : b - a;
            for (int i = a; i < a + m; ++i) out[i] += fof_grain_sample(&local, tbl1, win, follow, currentStep);
            *g = local;
            if (g->remaining <= 0) {
                g = fof_retire(&p->pool, prev, g);
            } else {
                prev = g;
                g = g->next_active;
            }
        }
        a = b;
    }
    for (int i = 0; i < n; ++i) sp_silence_nonfinite(&out[i]);
    return 1;
}

/* ---- sp_fog ---- */

int sp_fog_create(sp_fog** p)
{
    *p = (sp_fog*)calloc(1, sizeof(sp_fog));
    return 1;
}

int sp_fog_destroy(sp_fog** p)
{
    fof_pool_release(&(*p)->pool);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_fog_init(sp_data* sp, sp_fog* p, sp_ftbl* sound, sp_ftbl* window, int poolSize, float initialPhase)
{
    (void)sp;
    p->amp = 0.5f;
    p->density = 80.0f;
    p->transposition = 1.0f;
    p->start_fraction = 0.0f;
    p->octaviation = 0.0f;
    p->bandwidth = 50.0f;
    p->rise_time = 0.01f;
    p->duration = 0.1f;
    p->decay_time = 0.07f;
    FOF_INIT_GRAIN_STATE(p, poolSize, initialPhase);
    p->sound = sound;
    p->window = window;
    return fof_pool_init(&p->pool, poolSize);
}

static void fog_start(sp_data* sp, sp_fog* p)
{
    const int sr = sp->sampleRate;
    const float F1 = p->sound->phaseFactor;
    float a;
    if (!fof_octaviate(p->octaviation, p->amp, &p->fof_count, &a)) return;
    sp_fof_grain* g = fof_first_free(&p->pool);
    if (g == NULL) return; /* pool exhausted: this grain is skipped */
    const int remaining = sp_trunc_i32((double)(p->duration * (float)sr));
    if (remaining < 1) return;

    const double ratio = (double)p->transposition / (double)F1;
    const int32_t start = p->density == 0.0f ? 0 : fof_phase24(ratio * (double)p->fund_phase / (double)p->density);
    const int bandUnchanged = fof_bandwidth(p->bandwidth, sr, &p->prev_band, &p->exp_amp);
    int s = 0;
    g->rise_inc = 0;
    if (1.0f / (float)sr > p->rise_time || ratio == 0.0) {
        g->rise_phase = FOF_CYCLE;
    } else {
        g->rise_phase = sp_trunc_u32((double)start / fabs(ratio) / (double)p->rise_time);
        s = fof_rise(g, F1, p->rise_time);
    }
    fof_pre_amp(s, bandUnchanged, p->exp_amp, &p->prev_rise_samples, &p->pre_amp);
    const float grainAmp = a * p->pre_amp;
    if (!isfinite(grainAmp)) return; /* no grain rather than one that plays NaN */

    g->remaining = remaining;
    g->grain_amp = grainAmp;
    g->decay_factor = p->exp_amp;
    fof_decay(g, F1, p->decay_time, sr);
    g->pos = p->start_fraction * (float)p->sound->size;
    g->inc = p->transposition;
    fof_activate(&p->pool, g);
}

/* floor(pos) reduced into 0 ... L - 1; 0 when pos is not finite. */
static uint64_t fog_index(float pos, uint64_t L)
{
    if (!isfinite(pos)) return 0;
    double r = fmod(floor((double)pos), (double)L);
    if (r < 0.0) r += (double)L;
    const uint64_t i = (uint64_t)r;
    return i < L ? i : 0;
}

/* One sample of an active grain: its share of the sum, the grain stepped on (its amplitude
   decayed unless this was its last sample). */
static inline float fog_grain_sample(sp_fof_grain* g, const sp_ftbl* snd, uint64_t L, const sp_ftbl* win)
{
    uint64_t i;
    float frac;
    if (g->pos >= 0.0f && (double)g->pos < (double)L) {
        i = (uint64_t)g->pos;
        frac = g->pos - (float)i; /* exact: pos is an integer from 2^24 on */
    } else {
        i = fog_index(g->pos, L);
        frac = g->pos - floorf(g->pos);
        if (!isfinite(frac)) frac = 0.0f;
    }
    float v = snd->table[i] + (snd->table[i + 1] - snd->table[i]) * frac;
    g->pos += g->inc;
    v = fof_envelope(g, win, v);
    const float share = v * g->grain_amp;
    g->remaining -= 1;
    if (g->remaining > 0) g->grain_amp *= g->decay_factor;
    return share;
}

int sp_fog_compute(sp_data* sp, sp_fog* p, float* in, float* out)
{
    (void)in;
    *out = 0.0f;
    if (fof_table_missing(p->sound) || fof_table_missing(p->window)) return 1;
    const sp_ftbl* snd = p->sound;
    const uint64_t L = snd->size;

    if (p->fund_phase >= FOF_CYCLE) {
        p->fund_phase &= FOF_MASK;
        fog_start(sp, p);
    }

    float sum = 0.0f;
    sp_fof_grain* prev = &p->pool.head;
    sp_fof_grain* g = prev->next_active;
    while (g != NULL) {
        sum += fog_grain_sample(g, snd, L, p->window);
        if (g->remaining <= 0) {
            g = fof_retire(&p->pool, prev, g);
        } else {
            prev = g;
            g = g->next_active;
        }
    }
    p->fund_phase = fof_add(p->fund_phase, sp_trunc_i32((double)(p->density * snd->phaseFactor)));
    *out = sum;
    sp_silence_nonfinite(out);
    return 1;
}

int sp_fog_compute_block(sp_data* sp, sp_fog* p, const float* in, float* out, int n)
{
    (void)in;
    if (n <= 0) return 1;
    for (int i = 0; i < n; ++i) out[i] = 0.0f;
    if (fof_table_missing(p->sound) || fof_table_missing(p->window)) return 1;
    const sp_ftbl* snd = p->sound;
    const sp_ftbl* win = p->window;
    const uint64_t L = snd->size;
    const int32_t step = sp_trunc_i32((double)(p->density * snd->phaseFactor));
    int a = 0;
    while (a < n) {
        /* Samples a ... b - 1: a grain may start on the first, none on the others, so the active
           grains only retire. Each grain adds its share to every sample it lives in, in the order
           of the list, which is the order of the one-sample sum. */
        if (p->fund_phase >= FOF_CYCLE) {
            p->fund_phase &= FOF_MASK;
            fog_start(sp, p);
        }
        const int b = a + fof_stretch(&p->fund_phase, step, n - a);
        sp_fof_grain* prev = &p->pool.head;
        sp_fof_grain* g = prev->next_active;
        while (g != NULL) {
            sp_fof_grain local = *g;
            const int m = local.remaining < b - a ? local.remaining : b - a;
            for (int i = a; i < a + m; ++i) out[i] += fog_grain_sample(&local, snd, L, win);
            *g = local;
            if (g->remaining <= 0) {
                g = fof_retire(&p->pool, prev, g);
            } else {
                prev = g;
                g = g->next_active;
            }
        }
        a = b;
    }
    for (int i = 0; i < n; ++i) sp_silence_nonfinite(&out[i]);
    return 1;
}

#include "Tonewright/Native/DSP/sp_tabread.h"

#include <math.h>
#include <stdint.h>

#include "Tonewright/Native/DSP/sp_finite.h"
#include "Tonewright/Native/DSP/sp_lifecycle.h"

SP_PLAIN_LIFECYCLE(tabread)

int sp_tabread_init(sp_data* sp, sp_tabread* p, sp_ftbl* ft, int mode)
{
    (void)sp;
    p->index = 0.0f;
    p->mode = (float)mode;
    p->offset = 0.0f;
    p->wrap = 0.0f;
    p->table = ft;
    return 1;
}

/* Beyond this magnitude a double has no fraction; positions there are reduced or clamped before
   they are converted to integers. */
#define TABREAD_EXACT_LIMIT 4503599627370496.0 /* 2^52 */

/* floor for |x| < 2^52, without a library call. */
static inline int64_t tabread_floor(double x)
{
    const int64_t t = (int64_t)x;
    return t - (x < (double)t);
}

/* The interpolated value at pos (in entries, offset and scale applied) of a table of n > 0 entries
   and its guard. */
static inline float tabread_at(const float* tbl, int64_t n, double pos, int wrap)
{
    int64_t i;
    double frac;
    float y;
    if (wrap) {
        int64_t base;
        if (!(fabs(pos) < TABREAD_EXACT_LIMIT)) pos = isfinite(pos) ? fmod(pos, (double)n) : 0.0;
        base = tabread_floor(pos);
        frac = pos - (double)base;
        if ((n & (n - 1)) == 0) {
            i = base & (n - 1);
        } else {
            i = base % n;
            if (i < 0) i += n;
        }
    } else if (!(pos >= 0.0)) { /* below the table, or NaN */
        i = 0;
        frac = pos > -TABREAD_EXACT_LIMIT ? pos - (double)tabread_floor(pos) : 0.0;
    } else if (pos >= (double)(n - 1)) {
        i = n - 1;
        frac = pos < TABREAD_EXACT_LIMIT ? pos - (double)tabread_floor(pos) : 0.0;
    } else {
        i = (int64_t)pos;
        frac = pos - (double)i;
    }
    /* Entry n is the table's guard entry. */
    y = (float)(tbl[i] + (tbl[i + 1] - tbl[i]) * frac);
    sp_silence_nonfinite(&y);
    return y;
}

static inline int tabread_table_empty(const sp_ftbl* ft)
{
    return ft == NULL || ft->size == 0 || ft->table == NULL;
}

int sp_tabread_compute(sp_data* sp, sp_tabread* p, float* in, float* out)
{
    const sp_ftbl* ft = p->table;
    int64_t n;
    (void)sp;
    (void)in;
    if (tabread_table_empty(ft)) {
        *out = 0.0f;
        return 1;
    }
    n = (int64_t)ft->size;
    *out = tabread_at(ft->table, n,
                      ((double)p->index + (double)p->offset) * (p->mode != 0.0f ? (double)n : 1.0),
                      p->wrap != 0.0f);
    return 1;
}

int sp_tabread_compute_block(sp_data* sp, sp_tabread* p, const float* index, float* out, int n)
{
    const sp_ftbl* ft = p->table;
    const float* tbl;
    int64_t size;
    double offset;
    double scale;
    int k;
    (void)sp;
    if (n <= 0) return 1;
    if (tabread_table_empty(ft)) {
        for (k = 0; k < n; ++k) out[k] = 0.0f;
        return 1;
    }
    if (index == NULL) {
        sp_tabread_compute(sp, p, NULL, out);
        for (k = 1; k < n; ++k) out[k] = out[0];
        return 1;
    }
    tbl = ft->table;
    size = (int64_t)ft->size;
    offset = (double)p->offset;
    scale = p->mode != 0.0f ? (double)size : 1.0;
    if (p->wrap != 0.0f) {
        for (k = 0; k < n; ++k) out[k] = tabread_at(tbl, size, ((double)index[k] + offset) * scale, 1);
    } else {
        for (k = 0; k < n; ++k) out[k] = tabread_at(tbl, size, ((double)index[k] + offset) * scale, 0);
    }
    return 1;
}

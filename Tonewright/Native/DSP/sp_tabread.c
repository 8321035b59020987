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

/* Beyond this magnitude a double has no fraction and the integer part is reduced by fmod first. */
#define TABREAD_EXACT_LIMIT 4503599627370496.0 /* 2^52 */

int sp_tabread_compute(sp_data* sp, sp_tabread* p, float* in, float* out)
{
    const sp_ftbl* ft = p->table;
    const float* tbl;
    uint64_t n;
    uint64_t i;
    double pos;
    double base;
    double frac;
    (void)sp;
    (void)in;
    if (ft == NULL || ft->size == 0 || ft->table == NULL) {
        *out = 0.0f;
        return 1;
    }
    tbl = ft->table;
    n = ft->size;
    pos = ((double)p->index + (double)p->offset) * (p->mode != 0.0f ? (double)n : 1.0);
    if (p->wrap != 0.0f) {
        if (!isfinite(pos)) pos = 0.0;
        else if (fabs(pos) >= TABREAD_EXACT_LIMIT) pos = fmod(pos, (double)n);
        base = floor(pos);
        frac = pos - base;
        if ((n & (n - 1)) == 0) {
            i = (uint64_t)(int64_t)base & (n - 1);
        } else {
            const int64_t r = (int64_t)base % (int64_t)n;
            i = (uint64_t)(r < 0 ? r + (int64_t)n : r);
        }
    } else {
        if (isnan(pos)) pos = 0.0;
        base = floor(pos);
        frac = isfinite(pos) ? pos - base : 0.0;
        if (base <= 0.0) i = 0;
        else if (base >= (double)(n - 1)) i = n - 1;
        else i = (uint64_t)base;
    }
    /* Entry n is the table's guard entry. */
    *out = (float)(tbl[i] + (tbl[i + 1] - tbl[i]) * frac);
    sp_silence_nonfinite(out);
    return 1;
}

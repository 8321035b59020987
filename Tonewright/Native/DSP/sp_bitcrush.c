/*
 * Rounds each sample down to a coarse level, then passes it through an owned sp_fold that does the
 * rate reduction. Init must come before the first compute, since it makes the fold that both
 * compute paths write to. The fold carries its state from one call to the next.
 */
#include "Tonewright/Native/DSP/sp_bitcrush.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>

int sp_bitcrush_create(sp_bitcrush** p)
{
    *p = (sp_bitcrush*)malloc(sizeof(sp_bitcrush));
    (*p)->fold = NULL;
    return 1;
}

int sp_bitcrush_destroy(sp_bitcrush** p)
{
    if ((*p)->fold) sp_fold_destroy(&(*p)->fold);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_bitcrush_init(sp_data* sp, sp_bitcrush* p)
{
    p->bit_depth = 8;
    p->sample_rate = 10000;
    /* The fold is made once; a later init reuses it and only resets its settings. */
    if (!p->fold) sp_fold_create(&p->fold);
    sp_fold_init(sp, p->fold);
    return 1;
}

static int bitcrush_compute_unguarded(sp_data* sp, sp_bitcrush* p, float* in, float* out)
{
    const float levels = (float)pow(2.0, floor((double)p->bit_depth));
    /* At 8 bits there are 256 levels, 256 units apart: an input of 0.251 becomes 49217.5, floors
       to level 192, goes back to 16384 and leaves as 0.25. */
    const float s = *in * 65536.0f + 32768.0f;
    const float q = floorf((float)((double)levels / 65536.0 * (double)s));
    float y = (float)((double)q * (65536.0 / (double)levels) - 32768.0);
    float held;
    /* Set on every call so that a changed sample_rate takes effect at once; 44100 Hz over 10000 Hz
       gives 4.41. */
    p->fold->increment = (float)sp->sampleRate / p->sample_rate;
    sp_fold_compute(sp, p->fold, &y, &held);
    *out = held * (1.0f / 65536.0f);
    return 1;
}

int sp_bitcrush_compute(sp_data* sp, sp_bitcrush* p, float* in, float* out)
{
    const sp_bitcrush saved = *p;
    const int result = bitcrush_compute_unguarded(sp, p, in, out);
    if (!isfinite(*out)) { /* the state before this sample is kept */
        *p = saved;
        *out = 0.0f;
    }
    return result;
}

/* The levels are formed once for the block; the quantised samples go through the decimator's
   block path a chunk at a time. */
int sp_bitcrush_compute_block(sp_data* sp, sp_bitcrush* p, const float* in, float* out, int n)
{
    enum { chunk = 64 };
    /* Narrowed to float first, as in the one-sample path, so that both quantise with the same
       number of levels. */
    const double levels = (double)(float)pow(2.0, floor((double)p->bit_depth));
    const double down = levels / 65536.0;
    const double up = 65536.0 / levels;
    float quantised[chunk];
    p->fold->increment = (float)sp->sampleRate / p->sample_rate;
    for (int start = 0; start < n; start += chunk) {
        const int count = n - start < chunk ? n - start : chunk;
        for (int i = 0; i < count; ++i) {
            const float s = in[start + i] * 65536.0f + 32768.0f;
            const float q = floorf((float)(down * (double)s));
            quantised[i] = (float)((double)q * up - 32768.0);
        }
        sp_fold_compute_block(sp, p->fold, quantised, quantised, count);
        /* This chunk's inputs have all been read by now, so writing over them is harmless when out
           is the same buffer as in. */
        for (int i = 0; i < count; ++i) {
            const float y = quantised[i] * (1.0f / 65536.0f);
            out[start + i] = isfinite(y) ? y : 0.0f;
        }
    }
    return 1;
}

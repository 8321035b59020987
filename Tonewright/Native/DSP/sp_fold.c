#include "Tonewright/Native/DSP/sp_fold.h"

#include <stdlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/* Past this many samples both counters are moved back by the same whole count. */
#define SP_FOLD_REBASE 65536

int sp_fold_create(sp_fold** p)
{
    *p = (sp_fold*)malloc(sizeof(sp_fold));
    return 1;
}

int sp_fold_destroy(sp_fold** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_fold_init(sp_data* sp, sp_fold* p)
{
    (void)sp;
    p->increment = 1000;
    p->next_index = 0;
    p->sample_index = 0;
    p->held = 0;
    return 1;
}

int sp_fold_compute(sp_data* sp, sp_fold* p, float* in, float* out)
{
    (void)sp;
    if (p->sample_index >= SP_FOLD_REBASE) {
        /* The float comparison loses whole samples past 2^24, and the integer would overflow:
           keep both small. A next index far behind (after a large increment was lowered) needs no
           more than being due at once. */
        p->next_index -= (float)p->sample_index;
        if (p->next_index < -1.0f) p->next_index = -1.0f;
        p->sample_index = 0;
    }
    if (p->next_index < (float)p->sample_index) {
        p->next_index += p->increment;
        p->held = *in;
    }
    *out = p->held;
    p->sample_index += 1;
    return 1;
}

int sp_fold_compute_block(sp_data* sp, sp_fold* p, const float* in, float* out, int n)
{
    const float increment = p->increment;
    float nextIndex = p->next_index;
    int sampleIndex = p->sample_index;
    float held = p->held;
    int i = 0;
    (void)sp;
    /* Sample by sample only where something happens (a rebase or a take); between them the held
       value is written as a run, the next take being the first sample index above nextIndex. */
    while (i < n) {
        int end;
        int until;
        if (sampleIndex >= SP_FOLD_REBASE) {
            nextIndex -= (float)sampleIndex;
            if (nextIndex < -1.0f) nextIndex = -1.0f;
            sampleIndex = 0;
        }
        if (nextIndex < (float)sampleIndex) {
            nextIndex += increment;
            held = in[i];
        }
        /* the run ends at the block's end, the rebase or the next take, whichever comes first */
        end = sampleIndex + (n - i);
        if (end > SP_FOLD_REBASE) end = SP_FOLD_REBASE;
        if (end <= sampleIndex + 1 || nextIndex < (float)(sampleIndex + 1))
            until = sampleIndex + 1;
        else if (!(nextIndex < (float)end)) /* NaN too */
            until = end;
        else
            until = (int)nextIndex + 1; /* nextIndex lies in sampleIndex + 1 ... end */
        {
            const int count = until - sampleIndex;
            int k = 0;
#if defined(__SSE2__)
            if (count >= 4) {
                /* four at a time, the last four overlapping the ones before: no tail */
                const __m128 v = _mm_set1_ps(held);
                for (; k + 4 < count; k += 4) _mm_storeu_ps(out + i + k, v);
                _mm_storeu_ps(out + i + count - 4, v);
                k = count;
            }
#endif
            for (; k < count; ++k) out[i + k] = held;
            i += count;
            sampleIndex = until;
        }
    }
    p->next_index = nextIndex;
    p->sample_index = sampleIndex;
    p->held = held;
    return 1;
}

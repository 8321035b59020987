#include "Tonewright/Native/DSP/sp_fold.h"

#include <stdlib.h>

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
    (void)sp;
    for (int i = 0; i < n; ++i) {
        if (sampleIndex >= SP_FOLD_REBASE) {
            nextIndex -= (float)sampleIndex;
            if (nextIndex < -1.0f) nextIndex = -1.0f;
            sampleIndex = 0;
        }
        if (nextIndex < (float)sampleIndex) {
            nextIndex += increment;
            held = in[i];
        }
        out[i] = held;
        sampleIndex += 1;
    }
    p->next_index = nextIndex;
    p->sample_index = sampleIndex;
    p->held = held;
    return 1;
}

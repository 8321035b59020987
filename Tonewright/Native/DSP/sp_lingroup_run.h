/* The groups of sp_lingroup.h, four doubles to a vector, for the modules' sources (C only: GCC
   vector extensions). Meant for callers compiled for AVX2; elsewhere the four-lane vectors would
   go through memory, and callers run their recursion sample by sample. */
#ifndef TW_SP_LINGROUP_RUN_H
#define TW_SP_LINGROUP_RUN_H

#include <stdint.h>
#include <string.h>

#include "Tonewright/Native/DSP/sp_lingroup.h"

typedef double sp_lingroup_v4d __attribute__((vector_size(32)));
typedef float sp_lingroup_v4f __attribute__((vector_size(16)));
typedef int sp_lingroup_v4s __attribute__((vector_size(16)));
typedef long long sp_lingroup_v4l __attribute__((vector_size(32)));

#define SP_LINGROUP_LOAD(v, p) memcpy(&(v), (p), sizeof(v))
#define SP_LINGROUP_SPLAT(x) ((sp_lingroup_v4d){(x), (x), (x), (x)})
/* All ones in the lanes of four floats that are infinite or NaN. */
#define SP_LINGROUP_NOT_FINITE(f)                                                           \
    (((sp_lingroup_v4s)(f) & (sp_lingroup_v4s){INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}) > \
     (sp_lingroup_v4s){0x7f7fffff, 0x7f7fffff, 0x7f7fffff, 0x7f7fffff})

/* dst[k] = src[k] for k < n. */
static inline __attribute__((always_inline)) void sp_lingroup_widen(double* dst, const float* src, int n)
{
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        sp_lingroup_v4f f;
        memcpy(&f, src + k, sizeof f);
        const sp_lingroup_v4d d = __builtin_convertvector(f, sp_lingroup_v4d);
        memcpy(dst + k, &d, sizeof d);
    }
    for (; k < n; ++k) dst[k] = src[k];
}

/* Runs whole groups of inputs x[0 .. n-1] into out[k] = (float)(y[k] · scale), from and into the
   state s (formed, finite terms), up to the last whole group or to the first group with an
   output that is not finite, an input beyond `inputBound` in magnitude or a state after it beyond
   `bound`, whichever comes first; that group's outputs are not kept. Returns the index the groups
   stopped at: s is the state there. out may be the memory x was read from. */
static inline __attribute__((always_inline)) int sp_lingroup_run(const sp_lingroup* t, const double* x, float* out,
                                                                 int n, double scale, double inputBound, double bound,
                                                                 double s[3])
{
    const sp_lingroup_v4d bound4 = SP_LINGROUP_SPLAT(bound), inputBound4 = SP_LINGROUP_SPLAT(inputBound);
    const double* h = t->in_out + SP_LINGROUP;
    const sp_lingroup_v4d scale4 = SP_LINGROUP_SPLAT(scale);
    sp_lingroup_v4d h0, h1, h2, h3, h4, hm1, hm2, hm3, o0l, o0h, o1l, o1h, o2l, o2h, n0, n1, n2;
    sp_lingroup_v4d e[SP_LINGROUP];
    SP_LINGROUP_LOAD(h0, h);
    SP_LINGROUP_LOAD(hm1, h - 1);
    SP_LINGROUP_LOAD(hm2, h - 2);
    SP_LINGROUP_LOAD(hm3, h - 3);
    SP_LINGROUP_LOAD(h4, h + 4);
    SP_LINGROUP_LOAD(h3, h + 3);
    SP_LINGROUP_LOAD(h2, h + 2);
    SP_LINGROUP_LOAD(h1, h + 1);
    SP_LINGROUP_LOAD(o0l, t->state_out[0]);
    SP_LINGROUP_LOAD(o0h, t->state_out[0] + 4);
    SP_LINGROUP_LOAD(o1l, t->state_out[1]);
    SP_LINGROUP_LOAD(o1h, t->state_out[1] + 4);
    SP_LINGROUP_LOAD(o2l, t->state_out[2]);
    SP_LINGROUP_LOAD(o2h, t->state_out[2] + 4);
    SP_LINGROUP_LOAD(n0, t->state_next[0]);
    SP_LINGROUP_LOAD(n1, t->state_next[1]);
    SP_LINGROUP_LOAD(n2, t->state_next[2]);
    for (int k = 0; k < SP_LINGROUP; ++k) SP_LINGROUP_LOAD(e[k], t->in_next[k]);
    sp_lingroup_v4d state = {s[0], s[1], s[2], 0.0};
    int i = 0;
    for (; i + SP_LINGROUP <= n; i += SP_LINGROUP) {
        const sp_lingroup_v4d x0 = SP_LINGROUP_SPLAT(x[i]), x1 = SP_LINGROUP_SPLAT(x[i + 1]),
                              x2 = SP_LINGROUP_SPLAT(x[i + 2]), x3 = SP_LINGROUP_SPLAT(x[i + 3]),
                              x4 = SP_LINGROUP_SPLAT(x[i + 4]), x5 = SP_LINGROUP_SPLAT(x[i + 5]),
                              x6 = SP_LINGROUP_SPLAT(x[i + 6]), x7 = SP_LINGROUP_SPLAT(x[i + 7]);
        /* The inputs' part: output k takes h[k - m] · x[m]; the next state A^(7-m)·B · x[m]. */
        const sp_lingroup_v4d inLo = (x0 * h0 + x1 * hm1) + (x2 * hm2 + x3 * hm3);
        const sp_lingroup_v4d inHi = ((x0 * h4 + x1 * h3) + (x2 * h2 + x3 * h1)) +
                                     ((x4 * h0 + x5 * hm1) + (x6 * hm2 + x7 * hm3));
        const sp_lingroup_v4d inNext = ((x0 * e[0] + x1 * e[1]) + (x2 * e[2] + x3 * e[3])) +
                                       ((x4 * e[4] + x5 * e[5]) + (x6 * e[6] + x7 * e[7]));
        /* The state's part. */
        const sp_lingroup_v4d s0 = SP_LINGROUP_SPLAT(state[0]), s1 = SP_LINGROUP_SPLAT(state[1]),
                              s2 = SP_LINGROUP_SPLAT(state[2]);
        const sp_lingroup_v4d lo = inLo + ((s0 * o0l + s1 * o1l) + s2 * o2l);
        const sp_lingroup_v4d hi = inHi + ((s0 * o0h + s1 * o1h) + s2 * o2h);
        const sp_lingroup_v4f flo = __builtin_convertvector(lo * scale4, sp_lingroup_v4f);
        const sp_lingroup_v4f fhi = __builtin_convertvector(hi * scale4, sp_lingroup_v4f);
        const sp_lingroup_v4d next = inNext + ((s0 * n0 + s1 * n1) + s2 * n2);
        const sp_lingroup_v4s bad = SP_LINGROUP_NOT_FINITE(flo) | SP_LINGROUP_NOT_FINITE(fhi);
        sp_lingroup_v4d xlo, xhi;
        SP_LINGROUP_LOAD(xlo, x + i);
        SP_LINGROUP_LOAD(xhi, x + i + 4);
        const sp_lingroup_v4l beyond = (next > bound4) | (next < -bound4) | (xlo > inputBound4) | (xlo < -inputBound4) |
                                       (xhi > inputBound4) | (xhi < -inputBound4);
        if (bad[0] | bad[1] | bad[2] | bad[3] | beyond[0] | beyond[1] | beyond[2] | beyond[3]) break;
        memcpy(out + i, &flo, sizeof flo);
        memcpy(out + i + 4, &fhi, sizeof fhi);
        state = next;
    }
    s[0] = state[0];
    s[1] = state[1];
    s[2] = state[2];
    return i;
}

#endif

/*
 * Turns a sample-by-sample linear recursion into matrix terms that advance it eight samples at
 * once. The form call compares the given coefficients with the key held and, when they differ,
 * probes the step function for the matrices and fills the tables; otherwise it only returns the
 * stored verdict. A clear must come before the first form, since its NaN key forces the tables to
 * be built.
 */
#include "Tonewright/Native/DSP/sp_lingroup.h"

#include <math.h>
#include <string.h>

void sp_lingroup_clear(sp_lingroup* t)
{
    memset(t, 0, sizeof *t);
    for (int k = 0; k < SP_LINGROUP_KEY; ++k) t->key[k] = NAN;
}

static int all_finite(const double* v, int n)
{
    for (int k = 0; k < n; ++k)
        if (!isfinite(v[k])) return 0;
    return 1;
}

int sp_lingroup_form(sp_lingroup* t, const double* key, int count, sp_lingroup_step step, const void* coefficients)
{
    int same = 1;
    /* count must not exceed SP_LINGROUP_KEY. A NaN on either side compares unequal, so such a key
       is formed anew each time. */
    for (int k = 0; k < count; ++k) same &= t->key[k] == key[k];
    if (!same) {
        /* A's columns, B, C and D from the step at the unit states and the unit input. */
        double a[3][3], b[3], c[3], d;
        static const double zero[3] = {0.0, 0.0, 0.0};
        for (int j = 0; j < 3; ++j) {
            double unit[3] = {0.0, 0.0, 0.0}, next[3];
            unit[j] = 1.0;
            c[j] = step(coefficients, unit, 0.0, next);
            for (int i = 0; i < 3; ++i) a[i][j] = next[i];
        }
        d = step(coefficients, zero, 1.0, b);
        /* m = A^k, k = 0 ... 8; r = A^k·B, k = 0 ... 7 */
        double m[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
        double r[SP_LINGROUP][3];
        memcpy(r[0], b, sizeof b);
        for (int k = 1; k < SP_LINGROUP; ++k)
            for (int i = 0; i < 3; ++i) r[k][i] = a[i][0] * r[k - 1][0] + a[i][1] * r[k - 1][1] + a[i][2] * r[k - 1][2];
        /* The zeros below h[0] stand for inputs later than the output: output 0 takes input 3
           through h[-3] = 0. */
        memset(t->in_out, 0, sizeof t->in_out);
        t->in_out[SP_LINGROUP] = d;
        for (int k = 1; k < SP_LINGROUP; ++k)
            t->in_out[SP_LINGROUP + k] = c[0] * r[k - 1][0] + c[1] * r[k - 1][1] + c[2] * r[k - 1][2];
        for (int k = 0; k < SP_LINGROUP; ++k) {
            for (int j = 0; j < 3; ++j) t->state_out[j][k] = c[0] * m[0][j] + c[1] * m[1][j] + c[2] * m[2][j];
            double next[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) next[i][j] = a[i][0] * m[0][j] + a[i][1] * m[1][j] + a[i][2] * m[2][j];
            /* m moves on only after state_out has used it, so pass k sees A^k and the loop leaves
               A^8. */
            memcpy(m, next, sizeof m);
        }
        for (int j = 0; j < 3; ++j) {
            for (int i = 0; i < 3; ++i) t->state_next[j][i] = m[i][j];
            t->state_next[j][3] = 0.0;
        }
        for (int k = 0; k < SP_LINGROUP; ++k) {
            /* Reversed, as the oldest input passes through the most steps: in_next[0] is A^7·B,
               in_next[7] is B. */
            for (int i = 0; i < 3; ++i) t->in_next[k][i] = r[SP_LINGROUP - 1 - k][i];
            t->in_next[k][3] = 0.0;
        }
        for (int k = 0; k < SP_LINGROUP_KEY; ++k) t->key[k] = k < count ? key[k] : 0.0;
        t->finite = all_finite(&t->state_out[0][0], 3 * SP_LINGROUP) && all_finite(t->in_out, 2 * SP_LINGROUP) &&
                    all_finite(&t->state_next[0][0], 12) && all_finite(&t->in_next[0][0], 4 * SP_LINGROUP);
    }
    return t->finite;
}

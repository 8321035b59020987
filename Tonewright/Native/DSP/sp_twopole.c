/*
 * Turns the recursion's three coefficients into the tables that the block runners multiply by, and
 * skips the work while the coefficients stay the same.
 */
#include "Tonewright/Native/DSP/sp_twopole.h"

#include <math.h>
#include <string.h>

void sp_twopole_clear(sp_twopole* t)
{
    memset(t, 0, sizeof *t);
    t->b = t->c1 = t->c2 = NAN;
}

void sp_twopole_form(sp_twopole* t, double b, double c1, double c2)
{
    if (t->b == b && t->c1 == c1 && t->c2 == c2) return;
    double g[SP_TWOPOLE_GROUP + 1];
    g[0] = 1.0;
    g[1] = c1;
    for (int k = 2; k <= SP_TWOPOLE_GROUP; ++k) g[k] = c1 * g[k - 1] + c2 * g[k - 2];
    for (int k = 0; k < SP_TWOPOLE_GROUP; ++k) {
        t->h[k] = 0.0;
        t->h[SP_TWOPOLE_GROUP + k] = b * g[k];
        /* With c1 = c2 = 1, g runs 1, 1, 2, 3, so p starts 1, 2, 3 and q starts 1, 1, 2. */
        t->p[k] = g[k + 1];
        t->q[k] = c2 * g[k];
    }
    t->b = b;
    t->c1 = c1;
    t->c2 = c2;
}


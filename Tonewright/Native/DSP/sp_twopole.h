/* The two-pole recursion y[n] = b·x[n] + c1·y[n-1] + c2·y[n-2] of the resonators, in double
   precision, with its output written as float (y times a scale). A block runs eight samples at a
   time: each output of a group is its inputs through the first eight terms of the recursion's
   impulse response plus the two outputs before the group through their own terms, so from one
   group to the next the dependent chain is a multiplication and two additions instead of eight of
   each. The terms are formed in double from the same coefficients; the outputs agree with the
   sample-by-sample recursion to about the last bit of the float they are written as (not bit for
   bit: the sums are formed in another order). The recursion itself is in sp_twopole_run.h, for
   the modules' sources. */
#ifndef TW_SP_TWOPOLE_H
#define TW_SP_TWOPOLE_H

#define SP_TWOPOLE_GROUP 8

/* The group's terms, formed for the coefficients they hold. */
typedef struct sp_twopole {
    double b, c1, c2;                   /* NaN until first formed */
    double h[2 * SP_TWOPOLE_GROUP];     /* group zeros, then b·g[0 .. 7]: g the impulse response */
    double p[SP_TWOPOLE_GROUP];         /* y[k] of the group takes p[k]·y[-1] */
    double q[SP_TWOPOLE_GROUP];         /* and q[k]·y[-2] */
} sp_twopole;

#ifdef __cplusplus
extern "C" {
#endif

/* No terms held: the next sp_twopole_form forms them. */
void sp_twopole_clear(sp_twopole* t);

/* Forms the terms for b, c1, c2 unless they are the ones held (NaN never is). */
void sp_twopole_form(sp_twopole* t, double b, double c1, double c2);

#ifdef __cplusplus
}
#endif

#endif

/* A linear recursion of up to three state values, s[n+1] = A·s[n] + B·x[n] with output
   y[n] = C·s[n] + D·x[n], in double precision, eight samples at a time: each output of a group is
   the state before the group through C·A^k plus the group's inputs through the first eight terms
   of the impulse response, and the state after the group is A^8 times the one before plus the
   inputs through A^(7-m)·B. From one group to the next the dependent chain is three broadcasts, a
   multiplication and the additions of one matrix-vector product, instead of the recursion's own
   chain eight times. The terms are formed in double from the recursion's own sample step; the
   outputs agree with it to about the last bit of the float they are written as (the sums are
   formed in another order). The group itself is in sp_lingroup_run.h, for the modules' sources. */
#ifndef TW_SP_LINGROUP_H
#define TW_SP_LINGROUP_H

#define SP_LINGROUP 8
/* The most values a recursion's coefficients take to tell whether its terms are formed. */
#define SP_LINGROUP_KEY 8

typedef struct sp_lingroup {
    double key[SP_LINGROUP_KEY];     /* the coefficients the terms hold; NaN until first formed */
    double state_out[3][SP_LINGROUP]; /* output k takes state_out[j][k]·s[j] (C·A^k) */
    double in_out[2 * SP_LINGROUP];   /* group zeros, then the impulse response h[0 .. 7] */
    double state_next[3][4];          /* column j of A^8, lane 3 zero */
    double in_next[SP_LINGROUP][4];   /* A^(7-m)·B, lane 3 zero */
    int finite;                       /* every term is finite */
} sp_lingroup;

#ifdef __cplusplus
extern "C" {
#endif

/* No terms held: the next sp_lingroup_form forms them. */
void sp_lingroup_clear(sp_lingroup* t);

/* One sample of the recursion: from the state s and input x, the next state and the output. */
typedef double (*sp_lingroup_step)(const void* coefficients, const double s[3], double x, double next[3]);

/* Forms the terms of `step` (linear in s and x) with `coefficients`, unless the key[0 .. count-1]
   is the one held (NaN never is). Returns whether the terms are finite: groups may run. */
int sp_lingroup_form(sp_lingroup* t, const double* key, int count, sp_lingroup_step step, const void* coefficients);

#ifdef __cplusplus
}
#endif

#endif

/* A stiff bar struck by a raised-cosine velocity profile and read by a pickup sweeping along
   it: an explicit finite-difference scheme over three grids. A non-zero input sample is a
   trigger: the bar is struck again on the following compute. */
#ifndef TW_SP_BAR_H
#define TW_SP_BAR_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most grid points a bar gets: a softer bar is computed on this coarser (still stable)
   grid. */
#define SP_BAR_MAX_GRID 8192

typedef struct sp_bar {
    float left_end, right_end; /* 1 clamped, 2 pivoting, 3 free, 0 left alone (1, 1) */
    float stiffness, hf_loss;  /* the init arguments */
    float scan_freq;           /* Hz, pickup sweep (0.23) */
    float decay_time;          /* s to fall by 60 dB (3) */
    float strike_pos;          /* 0 ... 1 along the bar (0.2) */
    float strike_vel;          /* (500) */
    float strike_width;        /* (0.05) */
    float* w;                  /* current grid */
    float* w1;                 /* previous */
    float* w2;                 /* before previous */
    int step;
    int struck;
    float s0, s1, s2, t0, t1;
    int N;                     /* grid points */
    sp_auxdata w_aux;          /* 3 * (N + 5) floats */
    int ends_reported;         /* the boundary error was printed for the current codes */
} sp_bar;

int sp_bar_create(sp_bar** p);
int sp_bar_destroy(sp_bar** p);
/* Returns 0 (with a line on standard error) when stiffness and loss give no finite grid: both
   0, either not finite, or a negative loss. */
int sp_bar_init(sp_data* sp, sp_bar* p, float stiffness, float hf_loss);
/* Returns 0 and outputs 0 while a boundary code is outside 0 ... 3. */
int sp_bar_compute(sp_data* sp, sp_bar* p, float* in, float* out);

#ifdef __cplusplus
}
#endif

#endif

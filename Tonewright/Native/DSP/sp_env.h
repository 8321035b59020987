/* Envelopes: the gated one-pole ADSR, the triggered linear ADSR, attack-hold-release envelopes
   (linear, toggled and exponential) and single triggered segments (exponential, linear, curved).
   Times are in seconds; a trigger is any nonzero input sample. */
#ifndef TW_SP_ENV_H
#define TW_SP_ENV_H

#include <stdint.h>

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_trigger.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Gated ADSR with one-pole segments; the input is the gate level. */
typedef struct sp_adsr {
    float attack;  /* 0.1 */
    float decay;   /* 0.1 */
    float sustain; /* level, 0.5 */
    float release; /* 0.3 */
    float a;       /* y = b * target + a * y */
    float b;
    float y;
    float prev_gate;
    int mode; /* 0 idle, 1 attack, 2 decay, 4 release */
} sp_adsr;

int sp_adsr_create(sp_adsr** p);
int sp_adsr_destroy(sp_adsr** p);
int sp_adsr_init(sp_data* sp, sp_adsr* p);
int sp_adsr_compute(sp_data* sp, sp_adsr* p, float* in, float* out);
/* n samples at once, as n calls with the public fields unchanged between them; out may be
   in. The other envelopes' block functions follow the same rule. */
int sp_adsr_compute_block(sp_data* sp, sp_adsr* p, const float* in, float* out, int n);
/* Where a decay or release has settled on its level for the gate `gate` (the step gives back its
   level's bits), a block of that gate is that level throughout: records the gate as
   sp_adsr_compute_block would, gives the level in *level and returns 1. Otherwise returns 0 and
   changes nothing. */
int sp_adsr_hold(sp_data* sp, sp_adsr* p, float gate, float* level);

/* Triggered linear ADSR: a trigger toggles between attack and release; 2 always releases. */
typedef struct sp_tadsr {
    float value;
    float target;
    float rate;
    int mode; /* 0 attack, 1 decay, 2 sustain, 3 release, 4 done */
    float attack_rate;
    float decay_rate;
    float sustain_level;
    float release_rate;
    float attack;  /* 0.5 */
    float release; /* 0.5 */
    float sustain; /* 0 */
    float decay;   /* 0.5 */
    int armed;     /* 6: the next trigger attacks, 5: it releases */
} sp_tadsr;

int sp_tadsr_create(sp_tadsr** p);
int sp_tadsr_destroy(sp_tadsr** p);
int sp_tadsr_init(sp_data* sp, sp_tadsr* p);
int sp_tadsr_compute(sp_data* sp, sp_tadsr* p, float* in, float* out);
int sp_tadsr_compute_block(sp_data* sp, sp_tadsr* p, const float* in, float* out, int n);

/* Triggered linear attack-hold-release, run through an owned trigger event. */
typedef struct sp_tenv {
    sp_tevent* te;
    int pos;
    uint32_t attack_end;
    uint32_t release_start;
    uint32_t sample_rate;
    uint32_t total_end;
    float attack;  /* 0.1 */
    float release; /* 0.2 */
    float hold;    /* 0.3 */
    float attack_slope;
    float release_slope;
    float last;
    int sig_mode;  /* nonzero: the envelope scales sig */
    float sig;
} sp_tenv;

int sp_tenv_create(sp_tenv** p);
int sp_tenv_destroy(sp_tenv** p);
int sp_tenv_init(sp_data* sp, sp_tenv* p);
int sp_tenv_compute(sp_data* sp, sp_tenv* p, float* in, float* out);

/* Linear attack-release toggled by triggers. */
typedef struct sp_tenv2 {
    int state; /* 0 attack, 1 release, 2 idle */
    float attack;  /* 0.1 */
    float release; /* 0.1 */
    uint32_t total;
    int32_t timer;
    float slope;
    float value;
} sp_tenv2;

int sp_tenv2_create(sp_tenv2** p);
int sp_tenv2_destroy(sp_tenv2** p);
int sp_tenv2_init(sp_data* sp, sp_tenv2* p);
int sp_tenv2_compute(sp_data* sp, sp_tenv2* p, float* in, float* out);
int sp_tenv2_compute_block(sp_data* sp, sp_tenv2* p, const float* in, float* out, int n);

/* Triggered exponential attack-hold-release: rises for `hold` seconds, then decays. */
typedef struct sp_tenvx {
    float attack;  /* 0.5 */
    float release; /* 0.5 */
    float hold;    /* 0.5 */
    uint32_t hold_count;
    float attack_a;
    float attack_b;
    float release_a;
    float y;
} sp_tenvx;

int sp_tenvx_create(sp_tenvx** p);
int sp_tenvx_destroy(sp_tenvx** p);
int sp_tenvx_init(sp_data* sp, sp_tenvx* p);
int sp_tenvx_compute(sp_data* sp, sp_tenvx* p, float* in, float* out);
int sp_tenvx_compute_block(sp_data* sp, sp_tenvx* p, const float* in, float* out, int n);

/* Exponential segment from start to end over duration, restarted by a trigger. A start or end
   of zero, or of opposite signs, holds the start value and is counted in `warnings`, which the
   owner reads and reports (with SP_EXPON_WARNING) away from the render thread: compute writes to
   no stream. Sample k of the segment is start · r^k, r = (end / start)^(1 / (duration · sr)) in
   double precision: each output is an anchor times a power of r from a table, the anchor taking
   r^8 every eight samples and formed afresh as start · r^k every 4096, so that the block path
   computes eight samples at a time with the one-sample path's bits and nothing drifts. */
typedef struct sp_expon {
    float start;    /* 0.000001 */
    float duration; /* 1 */
    float end;      /* 1 */
    float value;      /* the segment's start */
    float multiplier; /* r, rounded to float */
    uint32_t steps;
    uint32_t count;
    int idle;          /* output 0 until the first trigger */
    uint32_t warnings; /* restarts with unusable start and end values; 0 after init */
    double log_ratio;  /* log r */
    double anchor;     /* start · r^k at the last multiple k of 8 not above count */
    double powers[16]; /* r^0 ... r^7, twice */
    double power8;     /* r^8 */
} sp_expon;

#define SP_EXPON_WARNING "Warning: p values must be non-zero\n"

int sp_expon_create(sp_expon** p);
int sp_expon_destroy(sp_expon** p);
int sp_expon_init(sp_data* sp, sp_expon* p);
int sp_expon_compute(sp_data* sp, sp_expon* p, float* in, float* out);
int sp_expon_compute_block(sp_data* sp, sp_expon* p, const float* in, float* out, int n);

/* Linear segment from start to end over duration, restarted by a trigger. Sample k of the
   segment is start + k · slope, slope = (end - start) / (duration · sr), in double precision: no
   error accumulates from sample to sample, and the block path computes its samples side by side
   with the one-sample path's bits. */
typedef struct sp_line {
    float start;    /* 0 */
    float duration; /* 0.5 */
    float end;      /* 1 */
    float value;     /* the segment's start */
    float increment; /* slope, rounded to float */
    uint32_t steps;
    uint32_t count;
    int idle;
    double slope;
} sp_line;

int sp_line_create(sp_line** p);
int sp_line_destroy(sp_line** p);
int sp_line_init(sp_data* sp, sp_line* p);
int sp_line_compute(sp_data* sp, sp_line* p, float* in, float* out);
int sp_line_compute_block(sp_data* sp, sp_line* p, const float* in, float* out, int n);

/* Curved segment from the current value to end over duration; curve < 0 rises fast, > 0 slowly,
   0 is a straight line. */
typedef struct sp_tseg {
    float begin;
    float duration; /* 1 */
    float end;      /* 1 */
    uint32_t steps;
    uint32_t count;
    float value;
    float curve;    /* -3 */
    float scale;
    float exponent_step;
    int linear; /* this segment is a straight line (curve 0) */
} sp_tseg;

int sp_tseg_create(sp_tseg** p);
int sp_tseg_destroy(sp_tseg** p);
int sp_tseg_init(sp_data* sp, sp_tseg* p, float initialValue);
int sp_tseg_compute(sp_data* sp, sp_tseg* p, float* in, float* out);
int sp_tseg_compute_block(sp_data* sp, sp_tseg* p, const float* in, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif

/* Trigger and clock modules: clocks, sequencers, trigger logic and trigger-driven values.
   A trigger is a nonzero input sample; a trigger output is 1 for one sample, 0 otherwise. */
#ifndef TW_SP_TRIGGER_H
#define TW_SP_TRIGGER_H

#include <stdint.h>

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Clock by frequency; the first sample triggers. Sample-exact: at a steady frequency beat k
   sounds at frame round(k * period), counted in 64-bit integers from the start, so no error
   builds up however long it runs; a change of frequency keeps the fraction of the beat reached
   and counts on from there at the new period. The period is 60 * sr / T frames, T the tempo in
   beats per minute the frequency stands for (the float whose division by 60 gives the
   frequency, as bpm2rate divides: of those nearest 60 * freq, the one with the fewest
   significant bits), so a tempo is kept exactly; sr / freq when there is none. A frequency that
   is not positive and finite holds the clock where it is; one of more than a beat per sample
   triggers every sample. */
typedef struct sp_metro {
    float freq; /* Hz, 2 */
    float initial_phase; /* not used */
    float phase;         /* not used: the clock counts frames */
    int first;
    float one_over_sr;
    /* The sample-exact clock. */
    float period_freq;    /* the frequency the period below was made from */
    double period_num;    /* the period in frames is period_num / period_den */
    double period_den;    /* 0: the clock is held */
    int64_t frame;        /* the frame computed next, counted from init */
    int64_t anchor_frame; /* the frame of the last change of frequency */
    double anchor_beats;  /* beats reached at anchor_frame */
    int64_t beat;         /* the number of the next beat, counted in the anchor's beats */
    int64_t next_frame;   /* the frame of that beat; INT64_MAX while held */
} sp_metro;

/* Clock by period: a trigger every trunc(time * sr) samples, the first sample included. */
typedef struct sp_dmetro {
    float time; /* seconds, 1 */
    int32_t counter;
} sp_dmetro;

/* Clock by tempo; a nonzero input restarts the period. */
typedef struct sp_clock {
    float bpm;    /* 120 */
    float subdiv; /* 1 */
    int32_t counter;
} sp_clock;

/* Steps through a table of values on triggers (at random with shuffle). */
typedef struct sp_tseq {
    sp_ftbl* table;
    float value;
    int pos; /* -1 */
    int shuffle;
} sp_tseq;

/* Triggers at delays (seconds) read from a table, started by an input of exactly 1. */
typedef struct sp_dtrig {
    sp_ftbl* table;
    uint32_t counter;
    uint32_t pos;
    int running;
    int loop;
    float delay; /* before the first trigger, seconds */
    float scale; /* 1 */
} sp_dtrig;

/* Plays slice `id` of a sound table on a trigger. */
typedef struct sp_slice {
    sp_ftbl* starts; /* slice start positions */
    sp_ftbl* sound;
    uint32_t id;
    uint32_t pos;
    uint32_t end;
} sp_slice;

/* Random gate: a trigger opens it with probability prob; mode 0 holds it, else one sample. */
typedef struct sp_maygate {
    float prob;
    float gate;
    int mode;
} sp_maygate;

/* Counts triggers: mode 0 loops 0 ... count - 1, otherwise counts once and then gives -2. */
typedef struct sp_count {
    int32_t count; /* 4 */
    int32_t current; /* -1 */
    int mode;
} sp_count;

/* Passes one trigger in num, the one at offset. */
typedef struct sp_tdiv {
    uint32_t num; /* 2 */
    uint32_t counter;
    uint32_t offset;
} sp_tdiv;

/* Opens a gate for `time` seconds from each trigger. */
typedef struct sp_tgate {
    float time;
    uint32_t timer;
} sp_tgate;

/* Triggers where the input crosses thresh: mode 0 rising, 1 falling, 2 either. */
typedef struct sp_thresh {
    int first;
    float prev;
    float thresh;
    float mode;
} sp_thresh;

/* Seconds between two triggers. */
typedef struct sp_timer {
    int running;
    uint32_t count;
    float time;
} sp_timer;

/* Runs a re-initialise callback on each trigger and a compute callback every sample once the
   first trigger has come. */
typedef struct sp_tevent {
    void (*reinit)(void* user_data);
    void (*compute)(void* user_data, float* out);
    void* user_data;
    int started;
} sp_tevent;

/* Toggles between two inputs on triggers. */
typedef struct sp_switch {
    float state;
} sp_switch;

typedef struct sp_samphold {
    float value;
} sp_samphold;

/* A random value in min ... max on each trigger. */
typedef struct sp_trand {
    float min; /* 0 */
    float max; /* 1 */
    float value;
} sp_trand;

/* A native-order float from standard input on each trigger, read without blocking: 0 when no
   whole value is waiting (the bytes of a part value are kept for the next trigger). */
typedef struct sp_tin {
    int fd; /* standard input */
    float value;
    unsigned char pending[4];
    int pending_count;
} sp_tin;

/* Steps up on a positive input, down on a negative one, within min ... max. */
typedef struct sp_incr {
    float step; /* 0.1 */
    float min;  /* 0 */
    float max;  /* 1 */
    float value;
} sp_incr;

/* Beat repeater: after a positive trigger the first beat division passes live and is then
   repeated `rep` more times. A set-up that fails (a beat division longer than the buffer, or of
   no samples) silences the module until its next init and is counted in `errors` with its kind
   in `error`; the owner reads them and reports sp_rpt_error_text away from the render thread:
   compute writes to no stream. */
enum { SP_RPT_OK = 0, SP_RPT_BUFFER_TOO_SHORT = 1, SP_RPT_ZERO_SIZE = 2 };
typedef struct sp_rpt {
    uint32_t play_pos;
    uint32_t write_pos;
    int running;
    int count;
    int reps;
    float sr;
    uint32_t size; /* samples in one repeat */
    float bpm;     /* 130 */
    int div;       /* 4 */
    int rep;       /* 4 */
    sp_auxdata aux;
    uint32_t capacity; /* floats in aux */
    int ok;
    int error;       /* the last failed set-up's kind (SP_RPT_...) */
    uint32_t errors; /* failed set-ups; 0 after init */
} sp_rpt;

#define SP_TRIGGER_MODULE(name)                                                             \
    int sp_##name##_create(sp_##name** p);                                                  \
    int sp_##name##_destroy(sp_##name** p);

SP_TRIGGER_MODULE(metro)
SP_TRIGGER_MODULE(dmetro)
SP_TRIGGER_MODULE(clock)
SP_TRIGGER_MODULE(tseq)
SP_TRIGGER_MODULE(dtrig)
SP_TRIGGER_MODULE(slice)
SP_TRIGGER_MODULE(maygate)
SP_TRIGGER_MODULE(count)
SP_TRIGGER_MODULE(tdiv)
SP_TRIGGER_MODULE(tgate)
SP_TRIGGER_MODULE(thresh)
SP_TRIGGER_MODULE(timer)
SP_TRIGGER_MODULE(tevent)
SP_TRIGGER_MODULE(switch)
SP_TRIGGER_MODULE(samphold)
SP_TRIGGER_MODULE(trand)
SP_TRIGGER_MODULE(tin)
SP_TRIGGER_MODULE(incr)
SP_TRIGGER_MODULE(rpt)
#undef SP_TRIGGER_MODULE

int sp_metro_init(sp_data* sp, sp_metro* p);
int sp_metro_compute(sp_data* sp, sp_metro* p, float* in, float* out);
int sp_dmetro_init(sp_data* sp, sp_dmetro* p);
int sp_dmetro_compute(sp_data* sp, sp_dmetro* p, float* in, float* out);
int sp_clock_init(sp_data* sp, sp_clock* p);
int sp_clock_compute(sp_data* sp, sp_clock* p, float* trigger, float* out);
int sp_tseq_init(sp_data* sp, sp_tseq* p, sp_ftbl* values);
int sp_tseq_compute(sp_data* sp, sp_tseq* p, float* trigger, float* out);
int sp_dtrig_init(sp_data* sp, sp_dtrig* p, sp_ftbl* durations);
/* Returns 0 while stopped or finished. */
int sp_dtrig_compute(sp_data* sp, sp_dtrig* p, float* start, float* out);
int sp_slice_init(sp_data* sp, sp_slice* p, sp_ftbl* starts, sp_ftbl* sound);
int sp_slice_compute(sp_data* sp, sp_slice* p, float* trigger, float* out);
int sp_maygate_init(sp_data* sp, sp_maygate* p);
int sp_maygate_compute(sp_data* sp, sp_maygate* p, float* trigger, float* out);
int sp_count_init(sp_data* sp, sp_count* p);
int sp_count_compute(sp_data* sp, sp_count* p, float* trigger, float* out);
int sp_tdiv_init(sp_data* sp, sp_tdiv* p);
int sp_tdiv_compute(sp_data* sp, sp_tdiv* p, float* trigger, float* out);
int sp_tgate_init(sp_data* sp, sp_tgate* p);
int sp_tgate_compute(sp_data* sp, sp_tgate* p, float* trigger, float* out);
int sp_thresh_init(sp_data* sp, sp_thresh* p);
/* Returns 0 (no output) for a mode other than 0, 1 and 2. */
int sp_thresh_compute(sp_data* sp, sp_thresh* p, float* in, float* out);
int sp_timer_init(sp_data* sp, sp_timer* p);
int sp_timer_compute(sp_data* sp, sp_timer* p, float* trigger, float* out);
int sp_tevent_init(sp_data* sp, sp_tevent* p, void (*reinit)(void*), void (*compute)(void*, float*),
                   void* userData);
int sp_tevent_compute(sp_data* sp, sp_tevent* p, float* trigger, float* out);
int sp_switch_init(sp_data* sp, sp_switch* p);
int sp_switch_compute(sp_data* sp, sp_switch* p, float* trigger, float* in1, float* in2, float* out);
int sp_samphold_init(sp_data* sp, sp_samphold* p);
int sp_samphold_compute(sp_data* sp, sp_samphold* p, float* trigger, float* in, float* out);
/* n samples at once, as n calls of sp_samphold_compute; out may be the same buffer as an input. */
int sp_samphold_compute_block(sp_data* sp, sp_samphold* p, const float* trigger, const float* in, float* out, int n);
int sp_trand_init(sp_data* sp, sp_trand* p);
int sp_trand_compute(sp_data* sp, sp_trand* p, float* trigger, float* out);
int sp_tin_init(sp_data* sp, sp_tin* p);
int sp_tin_compute(sp_data* sp, sp_tin* p, float* trigger, float* out);
int sp_incr_init(sp_data* sp, sp_incr* p, float value);
int sp_incr_compute(sp_data* sp, sp_incr* p, float* in, float* out);
/* The buffer holds trunc(longest) * sr floats (whole seconds). */
int sp_rpt_init(sp_data* sp, sp_rpt* p, float longest);
/* Returns 0, with output 0, after a failed set-up until init runs again. */
int sp_rpt_compute(sp_data* sp, sp_rpt* p, float* trigger, float* in, float* out);
/* The message of a set-up error kind ("Error: not enough memory allocated for buffer.\n",
   "Error: Size cannot be zero.\n"); NULL for SP_RPT_OK and unknown kinds. */
const char* sp_rpt_error_text(int error);

#ifdef __cplusplus
}
#endif

#endif

/* Rhythm from a text: "+" pulse, "-" rest, "?" maybe (a pulse half the time); a number before
   "(" divides the beat by it until ")", before "[" multiplies it until "]"; "{" ... "}" groups;
   "|" separates alternatives, one chosen at random each time round. */
#ifndef TW_SP_PROP_H
#define TW_SP_PROP_H

#include <stdint.h>

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_prop_pattern sp_prop_pattern;

typedef struct sp_prop_event {
    char type; /* '+', '-' or '?' */
    float multiplier;
    float divisor;
} sp_prop_event;

typedef struct sp_prop {
    sp_prop_pattern* pattern; /* built by init, owned */
    sp_prop_event last;       /* the event played last */
    uint32_t counter;         /* samples until the next event */
    float bpm;                /* 60 */
    float last_bpm;
} sp_prop;

int sp_prop_create(sp_prop** p);
int sp_prop_destroy(sp_prop** p);
/* Parses the rhythm text. Refuses with 0 and "There was an error parsing the string." on a
   character outside the syntax, a "(" or "[" with no number before it, or more than 16 of
   either open at once. */
int sp_prop_init(sp_data* sp, sp_prop* p, const char* text);
/* A trigger at each pulse (and at a maybe event half the time); the first call plays the first
   event. */
int sp_prop_compute(sp_data* sp, sp_prop* p, float* in, float* out);
/* Leaves the current list (restarting the pattern at the top level); the next call plays. */
int sp_prop_reset(sp_data* sp, sp_prop* p);

#ifdef __cplusplus
}
#endif

#endif

/* Raw input: one native-order float from standard input per sample, read without waiting. */
#ifndef TW_SP_IN_H
#define TW_SP_IN_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_in {
    int fd; /* standard input */
    unsigned char pending[4];
    int pending_count;
} sp_in;

int sp_in_create(sp_in** p);
int sp_in_destroy(sp_in** p);
int sp_in_init(sp_data* sp, sp_in* p);
/* The next float, or 0 when no whole value is waiting (the bytes of a part value are kept for
   the next call) or the value read is not finite. The input is ignored. */
int sp_in_compute(sp_data* sp, sp_in* p, float* in, float* out);

/* Reads what fd holds now toward a whole float, never waiting. Returns 1 and sets *value when
   the four bytes are complete; otherwise keeps what arrived in pending and returns 0. */
int sp_in_read_float(int fd, unsigned char pending[4], int* pending_count, float* value);

#ifdef __cplusplus
}
#endif

#endif

/* Records its input into a table between triggers: a trigger while idle clears the table and
   starts recording from entry 0, wrapping at the end; the next trigger stops. */
#ifndef TW_SP_TBLREC_H
#define TW_SP_TBLREC_H

#include <stdint.h>

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_tblrec {
    sp_ftbl* table; /* not owned */
    uint32_t index; /* next entry written */
    int recording;
} sp_tblrec;

int sp_tblrec_create(sp_tblrec** p);
int sp_tblrec_destroy(sp_tblrec** p);
int sp_tblrec_init(sp_data* sp, sp_tblrec* p, sp_ftbl* ft);
/* The output is the input. A null or empty table is never written. */
int sp_tblrec_compute(sp_data* sp, sp_tblrec* p, float* in, float* trigger, float* out);

#ifdef __cplusplus
}
#endif

#endif

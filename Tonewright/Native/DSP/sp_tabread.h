/* Linear-interpolating table reader addressed by a float index, in entries (mode 0) or as a
   fraction 0 ... 1 of the table (mode nonzero), clamped to the table or wrapped around it. */
#ifndef TW_SP_TABREAD_H
#define TW_SP_TABREAD_H

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_tabread {
    float index;    /* read position */
    float mode;     /* init argument: 0 = entries, nonzero = fraction of the table */
    float offset;   /* added to index (0) */
    float wrap;     /* nonzero wraps around the table (0); otherwise clamps to it */
    sp_ftbl* table; /* not owned */
} sp_tabread;

int sp_tabread_create(sp_tabread** p);
int sp_tabread_destroy(sp_tabread** p);
int sp_tabread_init(sp_data* sp, sp_tabread* p, sp_ftbl* ft, int mode);
/* One read at index + offset. A null or empty table reads 0; a position that is not finite reads
   entry 0 (or the end it lies beyond, without wrap); a huge one stays inside the table. */
int sp_tabread_compute(sp_data* sp, sp_tabread* p, float* in, float* out);
/* n reads, as n calls of sp_tabread_compute with index[k] in the index field before call k (the
   field itself is left unchanged); with index NULL, n reads at the index field. */
int sp_tabread_compute_block(sp_data* sp, sp_tabread* p, const float* index, float* out, int n);

#ifdef __cplusplus
}
#endif

#endif

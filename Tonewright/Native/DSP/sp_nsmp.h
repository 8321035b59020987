/* Plays named regions of one sound table. An INI index names the regions: each section is a
   region with the keys "pos" (start, seconds), "size" (length, seconds) and "speed" (playback
   rate, 1 by default). A trigger plays regions[index mod count] from its start. */
#ifndef TW_SP_NSMP_H
#define TW_SP_NSMP_H

#include <stdint.h>

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SP_NSMP_PATH_SIZE 101 /* the index path (100 characters) and its terminator */
#define SP_NSMP_NAME_SIZE 50  /* a region name, its terminator included: longer names are cut */

typedef struct sp_nsmp_region {
    char name[SP_NSMP_NAME_SIZE];
    uint32_t pos;   /* start, samples */
    uint32_t size;  /* length, samples */
    float speed;    /* (1) */
    struct sp_nsmp_region* next;
} sp_nsmp_region;

/* The regions in file order: a list while the index is read, then an array. */
typedef struct sp_nsmp_dict {
    sp_nsmp_region* root;
    sp_nsmp_region* last;
    int nval;
    int init;                 /* 1 until the first region is made */
    sp_nsmp_region** regions; /* nval entries */
} sp_nsmp_dict;

typedef struct sp_nsmp_state {
    char ini[SP_NSMP_PATH_SIZE];
    sp_nsmp_dict dict;
    sp_nsmp_region* selected;
    int playing;
    double position; /* samples played within the region */
    int sr;
    sp_ftbl* table;
} sp_nsmp_state;

typedef struct sp_nsmp {
    sp_nsmp_state smp;
    int index;     /* which region a trigger plays (0) */
    int triggered; /* set by the first trigger */
} sp_nsmp;

int sp_nsmp_create(sp_nsmp** p);
/* Frees the regions and the record; a NULL record is accepted. */
int sp_nsmp_destroy(sp_nsmp** p);
/* Reads the index; values are read with the C locale's decimal point whatever the thread's
   locale. Region names keep the first 49 characters of their section's name; sections are told
   apart by their whole names. Returns 0 when the path is longer than 100 characters or the file
   cannot be opened ("Can't load file <path>" on standard output), when a key line is longer than
   the INI reader's line even without its comment and trailing blanks or a section name runs past
   1023 characters of its line, or when the index names no region (a line on standard error). */
int sp_nsmp_init(sp_data* sp, sp_nsmp* p, sp_ftbl* sound, int sr, const char* ini);
int sp_nsmp_compute(sp_data* sp, sp_nsmp* p, float* trig, float* out);

#ifdef __cplusplus
}
#endif

#endif

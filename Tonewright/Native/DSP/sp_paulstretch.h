/* Extreme time stretch: windows of a table with randomised phases, overlap-added at half-window
   hops while the read position advances by half a window divided by the stretch factor. */
#ifndef TW_SP_PAULSTRETCH_H
#define TW_SP_PAULSTRETCH_H

#include <stdint.h>

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_paulstretch {
    uint32_t window_length; /* N samples: 16 ... SP_MAX_BUFFER_SAMPLES, even, N / 2 = 2^a 3^b 5^c */
    uint32_t half;          /* N / 2 */
    float stretch;
    float read_pos;         /* table entries, kept within 0 ... table length */
    float read_step;        /* (N / 2) / stretch */
    float* window;          /* N */
    float* previous_frame;  /* N */
    float* work_frame;      /* N */
    float* out_window;      /* N / 2 */
    float* out_samples;     /* N / 2 */
    sp_ftbl* table;
    FFTwrapper* fft;        /* forward and inverse real transforms of N points */
    float* bins;            /* N complex values, interleaved */
    uint32_t counter;
    sp_auxdata buffers;
} sp_paulstretch;

int sp_paulstretch_create(sp_paulstretch** p);
int sp_paulstretch_destroy(sp_paulstretch** p);
/* windowLength in seconds; a stretch of 0 or NaN (no finite read step) is refused with 0 and the
   module plays silence. */
int sp_paulstretch_init(sp_data* sp, sp_paulstretch* p, sp_ftbl* ft, float windowLength, float stretch);
int sp_paulstretch_compute(sp_data* sp, sp_paulstretch* p, float* in, float* out);

#ifdef __cplusplus
}
#endif

#endif

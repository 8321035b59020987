/* Phase-locked vocoder: plays a table at a position and transposition by overlap-adding
   windowed frames whose phases continue those of the previous output frame. */
#ifndef TW_SP_MINCER_H
#define TW_SP_MINCER_H

#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_fft.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest window: its decim frames stay within SP_MAX_BUFFER_SAMPLES floats. */
#define SP_MINCER_MAX_WINDOW 1048576

typedef struct sp_mincer {
    float time;   /* seconds into the table, 0 */
    float amp;    /* 1 */
    float pitch;  /* transposition ratio, 1 */
    float lock;   /* nonzero locks each bin's phase to its neighbours, 1 */
    int counter;  /* calls since the last frame */
    int hop;      /* N / 4 */
    int frame;    /* next frame slot */
    int fft_size; /* N */
    int decim;    /* 4 */
    float* out_frames; /* decim * N */
    float* window;     /* N */
    float* back;       /* N + 2 */
    float* front;      /* N + 2 */
    float* saved;      /* N + 2: the previous output spectrum */
    int positions[4];
    sp_ftbl* table;
    sp_fft fft;
    sp_auxdata buffers;
} sp_mincer;

int sp_mincer_create(sp_mincer** p);
int sp_mincer_destroy(sp_mincer** p);
/* N a power of two, 8 ... SP_MINCER_MAX_WINDOW; any other N is refused with 0 and the module
   plays silence. */
int sp_mincer_init(sp_data* sp, sp_mincer* p, sp_ftbl* ft, int N);
int sp_mincer_compute(sp_data* sp, sp_mincer* p, float* in, float* out);

#ifdef __cplusplus
}
#endif

#endif

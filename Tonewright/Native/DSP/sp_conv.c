/*
 * Convolves a sample stream with the impulse response in a table, using FFTs of equal partitions.
 * Init cuts the response into blocks of P samples and stores their spectra. Compute collects P
 * input samples, then transforms them, multiplies them with the response spectra and overlap-adds
 * the result. Output therefore runs P samples behind input. Create must come first, because init
 * releases whatever the struct already holds.
 */
#include "Tonewright/Native/DSP/sp_conv.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Tonewright/Native/DSP/sp_time.h"

int sp_conv_create(sp_conv** p)
{
    *p = (sp_conv*)calloc(1, sizeof(sp_conv));
    return 1;
}

/* Clearing ready makes compute give silence until an init succeeds, so a failed init leaves no
   stale pointers in use. */
static void conv_release(sp_conv* p)
{
    sp_auxdata_free(&p->aux);
    sp_fft_destroy(&p->fft);
    p->work = p->ring = p->ir = p->output = NULL;
    p->ready = 0;
}

int sp_conv_destroy(sp_conv** p)
{
    conv_release(*p);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_conv_init(sp_data* sp, sp_conv* p, sp_ftbl* ft, float partition_length)
{
    (void)sp;
    conv_release(p);
    p->partition_length = partition_length;
    p->skip = 0.0f;
    p->total_length = ft != NULL ? (float)ft->size : 0.0f;
    p->channels = 1;
    p->pos = 0;
    p->ring_pos = 0;
    p->partition_count = 0;
    p->partition_size = 0;

    const int32_t P = sp_round_i32((double)partition_length);
    if (P < 4 || P > SP_CONV_MAX_PARTITION || (P & (P - 1)) != 0) {
        fputs("conv: invalid partition size.\n", stderr);
        return 0;
    }
    /* Two blocks of P samples convolve to 2P - 1 samples, so a transform of 2P keeps the tail from
       wrapping round. P = 4 gives order 3. */
    int order = 0;
    while ((1 << order) < 2 * P) ++order;

    const uint64_t size = ft != NULL ? ft->size : 0;
    const int64_t skip = (int64_t)sp_trunc_i32(rint((double)p->skip));
    int64_t n = (int64_t)(size > (uint64_t)INT64_MAX ? INT64_MAX : size) - skip;
    const int64_t total = (int64_t)sp_trunc_i32(rint((double)p->total_length));
    if (total > 0 && total < n) n = total;
    if (n > (int64_t)SP_MAX_BUFFER_SAMPLES) n = SP_MAX_BUFFER_SAMPLES;
    if (n <= 0 || ft == NULL || ft->table == NULL) {
        fputs("uh oh.\n", stderr);
        return 0;
    }
    if (!sp_fft_init(&p->fft, order)) return 0;

    /* Rounds up, so a partial last block counts: n = 10 with P = 4 gives 3 partitions. */
    const int count = (int)((n + P - 1) / P);
    const size_t twoP = 2 * (size_t)P;
    /* One allocation holds work (2P), ring and ir (2P per partition each) and output (2P). P = 4
       with 3 partitions takes 8 + 24 + 24 + 8 = 64 floats. */
    sp_auxdata_alloc(&p->aux, (uint64_t)(4 * (size_t)P * (1 + (size_t)count)) * sizeof(float));
    if (p->aux.data == NULL) {
        conv_release(p);
        return 0;
    }
    p->partition_size = P;
    p->partition_count = count;
    p->work = (float*)p->aux.data;
    p->ring = p->work + twoP;
    p->ir = p->ring + twoP * (size_t)count;
    p->output = p->ir + twoP * (size_t)count;

    const float* src = ft->table + skip;
    for (int k = 0; k < count; ++k) {
        /* Partitions are stored last first, so compute can walk ring and ir upwards together. */
        float* slot = p->ir + twoP * (size_t)(count - 1 - k);
        const int64_t start = (int64_t)k * P;
        for (int i = 0; i < P; ++i) slot[i] = start + i < n ? src[start + i] : 0.0f;
        /* the second half is zero from the allocation */
        sp_fftr(&p->fft, slot, (int)twoP);
    }
    p->ready = 1;
    return 1;
}

/* Accumulates the product of two packed real spectra of N points into acc: the DC and Nyquist
   terms as reals, the rest as complex pairs, two pairs per step so that the compiler can pair
   them in vector registers. */
static void conv_multiply_add(float* restrict acc, const float* restrict a, const float* restrict b, int N)
{
    int i = 2;
    acc[0] += a[0] * b[0];
    acc[1] += a[1] * b[1];
    for (; i + 4 <= N; i += 4) {
        const float re0 = a[i] * b[i] - a[i + 1] * b[i + 1];
        const float im0 = a[i] * b[i + 1] + a[i + 1] * b[i];
        const float re1 = a[i + 2] * b[i + 2] - a[i + 3] * b[i + 3];
        const float im1 = a[i + 2] * b[i + 3] + a[i + 3] * b[i + 2];
        acc[i] += re0;
        acc[i + 1] += im0;
        acc[i + 2] += re1;
        acc[i + 3] += im1;
    }
    /* When N is a power of two from 8 up, one pair is left: N = 8 does bins 2 to 5 above and 6 to
       7 here. */
    for (; i < N; i += 2) {
        const float re = a[i] * b[i] - a[i + 1] * b[i + 1];
        const float im = a[i] * b[i + 1] + a[i + 1] * b[i];
        acc[i] += re;
        acc[i + 1] += im;
    }
}

int sp_conv_compute(sp_data* sp, sp_conv* p, float* in, float* out)
{
    (void)sp;
    if (!p->ready) {
        *out = 0.0f;
        return 1;
    }
    const int P = p->partition_size;
    const int twoP = 2 * P;
    const int count = p->partition_count;
    float* slot = p->ring + (size_t)twoP * (size_t)p->ring_pos;
    /* The input is read before out is written, so both may point to the same sample. */
    slot[p->pos] = *in;
    *out = p->output[p->pos];
    if (++p->pos < P) {
        sp_silence_nonfinite(out);
        return 1;
    }
    p->pos = 0;
    memset(slot + P, 0, (size_t)P * sizeof(float));
    sp_fftr(&p->fft, slot, twoP);
    p->ring_pos = (p->ring_pos + 1) % count;
    memset(p->work, 0, (size_t)twoP * sizeof(float));
    /* After the advance, ring_pos is the oldest block, which meets the last partition; the newest
       meets the first. */
    int r = p->ring_pos;
    for (int k = 0; k < count; ++k) {
        conv_multiply_add(p->work, p->ring + (size_t)twoP * (size_t)r, p->ir + (size_t)twoP * (size_t)k, twoP);
        if (++r == count) r = 0;
    }
    sp_ifftr(&p->fft, p->work, twoP);
    /* Adds the tail kept from the previous block, then saves this block's tail for the next. */
    for (int k = 0; k < P; ++k) {
        p->output[k] = p->work[k] + p->output[k + P];
        p->output[k + P] = p->work[k + P];
    }
    sp_silence_nonfinite(out);
    return 1;
}

#include "Tonewright/Native/DSP/sp_hilbert.h"

#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_math.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int sp_hilbert_create(sp_hilbert** p)
{
    *p = (sp_hilbert*)malloc(sizeof(sp_hilbert));
    return 1;
}

int sp_hilbert_destroy(sp_hilbert** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

int sp_hilbert_init(sp_data* sp, sp_hilbert* p)
{
    static const double poles[12] = {0.3609, 2.7412, 11.1573, 44.7581, 179.6242, 798.4578,
                                     1.2524, 5.5671, 22.3423, 89.6271, 364.7914, 2770.1114};
    for (int j = 0; j < 12; ++j) {
        const double pole = poles[j] * 15.0;
        const double rc = 1.0 / (SP_TWO_PI * pole);
        const double alpha = (1.0 / rc) * 0.5 / (double)sp->sampleRate;
        p->coef[j] = (float)(-(1.0 - alpha) / (1.0 + alpha));
        p->x1[j] = 0;
        p->y1[j] = 0;
    }
    return 1;
}

/* Six first-order all-pass sections from index first. */
static float chain(sp_hilbert* p, int first, float x)
{
    for (int j = first; j < first + 6; ++j) {
        const float y = p->coef[j] * (x - p->y1[j]) + p->x1[j];
        p->x1[j] = x;
        p->y1[j] = y;
        x = y;
    }
    return x;
}

int sp_hilbert_compute(sp_data* sp, sp_hilbert* p, float* in, float* out1, float* out2)
{
    (void)sp;
    const float first = chain(p, 0, *in);
    *out1 = chain(p, 6, *in);
    *out2 = first;
    return 1;
}

/* The two chains side by side in the low two lanes of a vector (the first chain in lane 0), each
   lane's section computed as the one-sample path does. A section's input is the previous
   section's output, so only the first section keeps its own last input. */
int sp_hilbert_compute_block(sp_data* sp, sp_hilbert* p, const float* in, float* out1, float* out2, int n)
{
    int i = 0;
    (void)sp;
#if defined(__SSE2__)
    if (n > 0) {
        __m128 c[6], y1[6], x1[6];
        for (int j = 0; j < 6; ++j) {
            c[j] = _mm_setr_ps(p->coef[j], p->coef[j + 6], 0.0f, 0.0f);
            y1[j] = _mm_setr_ps(p->y1[j], p->y1[j + 6], 0.0f, 0.0f);
            x1[j] = _mm_setr_ps(p->x1[j], p->x1[j + 6], 0.0f, 0.0f);
        }
        /* x1 of section j > 0 is y1 of section j - 1 after every sample; a record put together by
           hand may differ, so the first sample takes them as they are. */
        {
            __m128 x = _mm_set1_ps(in[0]);
            for (int j = 0; j < 6; ++j) {
                const __m128 y = _mm_add_ps(_mm_mul_ps(c[j], _mm_sub_ps(x, y1[j])), x1[j]);
                x1[j] = x;
                y1[j] = y;
                x = y;
            }
            out1[0] = _mm_cvtss_f32(_mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 1, 1, 1)));
            out2[0] = _mm_cvtss_f32(x);
        }
        {
            __m128 c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3], c4 = c[4], c5 = c[5];
            __m128 y0 = y1[0], ya = y1[1], yb = y1[2], yc = y1[3], yd = y1[4], ye = y1[5];
            __m128 last = x1[0];
            for (i = 1; i < n; ++i) {
                const __m128 x = _mm_set1_ps(in[i]);
                const __m128 n0 = _mm_add_ps(_mm_mul_ps(c0, _mm_sub_ps(x, y0)), last);
                const __m128 n1 = _mm_add_ps(_mm_mul_ps(c1, _mm_sub_ps(n0, ya)), y0);
                const __m128 n2 = _mm_add_ps(_mm_mul_ps(c2, _mm_sub_ps(n1, yb)), ya);
                const __m128 n3 = _mm_add_ps(_mm_mul_ps(c3, _mm_sub_ps(n2, yc)), yb);
                const __m128 n4 = _mm_add_ps(_mm_mul_ps(c4, _mm_sub_ps(n3, yd)), yc);
                const __m128 n5 = _mm_add_ps(_mm_mul_ps(c5, _mm_sub_ps(n4, ye)), yd);
                last = x;
                y0 = n0, ya = n1, yb = n2, yc = n3, yd = n4, ye = n5;
                out1[i] = _mm_cvtss_f32(_mm_shuffle_ps(n5, n5, _MM_SHUFFLE(1, 1, 1, 1)));
                out2[i] = _mm_cvtss_f32(n5);
            }
            if (n > 1) {
                x1[0] = last;
                x1[1] = y0, x1[2] = ya, x1[3] = yb, x1[4] = yc, x1[5] = yd;
                y1[0] = y0, y1[1] = ya, y1[2] = yb, y1[3] = yc, y1[4] = yd, y1[5] = ye;
            }
        }
        for (int j = 0; j < 6; ++j) {
            float lanes[4];
            _mm_storeu_ps(lanes, x1[j]);
            p->x1[j] = lanes[0];
            p->x1[j + 6] = lanes[1];
            _mm_storeu_ps(lanes, y1[j]);
            p->y1[j] = lanes[0];
            p->y1[j + 6] = lanes[1];
        }
        return 1;
    }
#endif
    for (; i < n; ++i) {
        float x = in[i];
        sp_hilbert_compute(sp, p, &x, &out1[i], &out2[i]);
    }
    return 1;
}

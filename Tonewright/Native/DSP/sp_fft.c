#include "Tonewright/Native/DSP/sp_fft.h"

#include <math.h>
#include <stdlib.h>

#define SP_TWO_PI 6.28318530717958647692

int sp_fft_bitrev_size(int K)
{
    const int c = K / 2;
    return c >= 1 ? 1 << (c - 1) : 1;
}

void sp_fft_bitrev_fill(int16_t* table, int K)
{
    const int size = sp_fft_bitrev_size(K);
    const int bits = K / 2 - 1;
    for (int i = 0; i < size; ++i) {
        int r = 0;
        for (int j = 1; j <= bits; ++j) {
            if (i & (1 << (j - 1))) r += 1 << (bits - j);
        }
        table[i] = (int16_t)r;
    }
}

int sp_fft_init(sp_fft* fft, int M)
{
    fft->cos_table = NULL;
    fft->bitrev_complex = NULL;
    fft->bitrev_real = NULL;
    fft->order = 0;
    if (M < 3 || M > 30) return 0;

    const int quarter = (1 << M) / 4;
    fft->cos_table = (float*)malloc(((size_t)quarter + 1) * sizeof(float));
    fft->cos_table[0] = 1.0f;
    for (int i = 1; i < quarter; ++i) {
        fft->cos_table[i] = (float)cos(SP_TWO_PI * (double)(float)i / (double)(float)(1 << M));
    }
    fft->cos_table[quarter] = 0.0f;

    fft->bitrev_complex = (int16_t*)malloc((size_t)sp_fft_bitrev_size(M) * sizeof(int16_t));
    sp_fft_bitrev_fill(fft->bitrev_complex, M);
    fft->bitrev_real = (int16_t*)malloc((size_t)sp_fft_bitrev_size(M - 1) * sizeof(int16_t));
    sp_fft_bitrev_fill(fft->bitrev_real, M - 1);
    fft->order = M;
    return 1;
}

void sp_fft_destroy(sp_fft* fft)
{
    free(fft->cos_table);
    free(fft->bitrev_complex);
    free(fft->bitrev_real);
    fft->cos_table = NULL;
    fft->bitrev_complex = NULL;
    fft->bitrev_real = NULL;
}

/* trunc(log2 N), or -1 for a length the record cannot take (below 1 or above 2^order): such a
   length leaves the buffer untouched. */
static int order_of(const sp_fft* fft, int N)
{
    int M = 0;
    if (N < 1) return -1;
    while ((N >> M) > 1) ++M;
    return M > fft->order ? -1 : M;
}

/* cos and sin of 2 pi i / 2^order for 0 <= i < 2^order / 2, from the quarter-wave table. */
static inline void twiddle(const sp_fft* fft, int i, float* c, float* s)
{
    const int q = (1 << fft->order) / 4;
    const float* t = fft->cos_table;
    if (i <= q) {
        *c = t[i];
        *s = t[q - i];
    } else {
        *c = -t[2 * q - i];
        *s = t[i - q];
    }
}

static inline int reverse_bits(int v, int bits)
{
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((v >> b) & 1) << (bits - 1 - b);
    return r;
}

/* Permutes 2^K complex values into bit-reversed order. The reversal of K bits is composed of
   the table's reversal of the lowest and highest floor(K/2) - 1 bits and the 2 or 3 middle bits;
   without a table of that order the bits are reversed one by one. */
static void bit_reverse(float* d, int K, const int16_t* table)
{
    const int n = 1 << K;
    if (K < 2) return;
    const int side = K / 2 - 1;
    const int middle = K - 2 * side;
    const int sideMask = (1 << side) - 1;
    const int middleMask = (1 << middle) - 1;
    for (int i = 0; i < n; ++i) {
        int r;
        if (table) {
            const int hi = i >> (K - side);
            const int mid = (i >> side) & middleMask;
            const int lo = i & sideMask;
            r = (table[lo] << (K - side)) | (reverse_bits(mid, middle) << side) | table[hi];
        } else {
            r = reverse_bits(i, K);
        }
        if (r > i) {
            float t = d[2 * i];
            d[2 * i] = d[2 * r];
            d[2 * r] = t;
            t = d[2 * i + 1];
            d[2 * i + 1] = d[2 * r + 1];
            d[2 * r + 1] = t;
        }
    }
}

/* One radix-2 level: butterflies of half size h. */
static void radix2_level(const sp_fft* fft, float* d, int n, int h, float sign)
{
    const int step = (1 << fft->order) / (2 * h);
    for (int j = 0; j < h; ++j) {
        float wr, ws;
        twiddle(fft, j * step, &wr, &ws);
        const float wi = sign * ws;
        for (int k = j; k < n; k += 2 * h) {
            float* a = d + 2 * k;
            float* b = d + 2 * (k + h);
            const float br = b[0] * wr - b[1] * wi;
            const float bi = b[0] * wi + b[1] * wr;
            b[0] = a[0] - br;
            b[1] = a[1] - bi;
            a[0] += br;
            a[1] += bi;
        }
    }
}

/* Two radix-2 levels (half sizes h and 2h) in one pass over the data. */
static void radix4_level(const sp_fft* fft, float* d, int n, int h, float sign)
{
    const int step1 = (1 << fft->order) / (2 * h);
    const int step2 = step1 / 2;
    for (int j = 0; j < h; ++j) {
        float c1, s1, c2, s2;
        twiddle(fft, j * step1, &c1, &s1);
        twiddle(fft, j * step2, &c2, &s2);
        const float w1r = c1, w1i = sign * s1;
        const float w2r = c2, w2i = sign * s2;
        /* w3 = w2 * (sign * i) */
        const float w3r = -sign * w2i, w3i = sign * w2r;
        for (int k = j; k < n; k += 4 * h) {
            float* a = d + 2 * k;
            float* b = d + 2 * (k + h);
            float* c = d + 2 * (k + 2 * h);
            float* e = d + 2 * (k + 3 * h);
            const float tbr = b[0] * w1r - b[1] * w1i, tbi = b[0] * w1i + b[1] * w1r;
            const float ter = e[0] * w1r - e[1] * w1i, tei = e[0] * w1i + e[1] * w1r;
            const float ar = a[0] + tbr, ai = a[1] + tbi;
            const float br = a[0] - tbr, bi = a[1] - tbi;
            const float cr = c[0] + ter, ci = c[1] + tei;
            const float er = c[0] - ter, ei = c[1] - tei;
            const float tcr = cr * w2r - ci * w2i, tci = cr * w2i + ci * w2r;
            const float tdr = er * w3r - ei * w3i, tdi = er * w3i + ei * w3r;
            a[0] = ar + tcr;
            a[1] = ai + tci;
            c[0] = ar - tcr;
            c[1] = ai - tci;
            b[0] = br + tdr;
            b[1] = bi + tdi;
            e[0] = br - tdr;
            e[1] = bi - tdi;
        }
    }
}

/* Complex transform of 2^K points in place, unscaled; sign -1 forward, +1 inverse. An odd
   count of levels starts with one radix-2 level, the rest go two at a time. */
static void complex_transform(const sp_fft* fft, float* d, int K, const int16_t* table, float sign)
{
    const int n = 1 << K;
    bit_reverse(d, K, table);
    int h = 1;
    if (K % 2 == 1) {
        radix2_level(fft, d, n, h, sign);
        h = 2;
    }
    for (; h < n; h <<= 2) radix4_level(fft, d, n, h, sign);
}

void sp_fft_cpx(sp_fft* fft, float* buf, int N)
{
    const int K = order_of(fft, N);
    if (K <= 0) return;
    complex_transform(fft, buf, K, K == fft->order ? fft->bitrev_complex : NULL, -1.0f);
}

void sp_fftr(sp_fft* fft, float* buf, int N)
{
    const int M = order_of(fft, N);
    if (M <= 0) return;
    const int half = N / 2;
    complex_transform(fft, buf, M - 1, M == fft->order ? fft->bitrev_real : NULL, -1.0f);

    const float z0r = buf[0], z0i = buf[1];
    buf[0] = z0r + z0i;
    buf[1] = z0r - z0i;
    const int stride = 1 << (fft->order - M);
    for (int k = 1; k <= half / 2; ++k) {
        const int m = half - k;
        const float zr = buf[2 * k], zi = buf[2 * k + 1];
        const float mr = buf[2 * m], mi = buf[2 * m + 1];
        const float er = 0.5f * (zr + mr), ei = 0.5f * (zi - mi);
        const float or_ = 0.5f * (zi + mi), oi = -0.5f * (zr - mr);
        float c, s;
        twiddle(fft, k * stride, &c, &s);
        /* (c - i s) * O */
        const float wor = c * or_ + s * oi;
        const float woi = c * oi - s * or_;
        buf[2 * k] = er + wor;
        buf[2 * k + 1] = ei + woi;
        if (m != k) {
            buf[2 * m] = er - wor;
            buf[2 * m + 1] = -(ei - woi);
        }
    }
}

void sp_ifftr(sp_fft* fft, float* buf, int N)
{
    const int M = order_of(fft, N);
    if (M <= 0) return;
    const int half = N / 2;

    const float x0 = buf[0], xh = buf[1];
    buf[0] = x0 + xh;
    buf[1] = x0 - xh;
    const int stride = 1 << (fft->order - M);
    for (int k = 1; k <= half / 2; ++k) {
        const int m = half - k;
        const float xr = buf[2 * k], xi = buf[2 * k + 1];
        const float yr = buf[2 * m], yi = buf[2 * m + 1];
        /* E = X[k] + conj(X[m]), D = X[k] - conj(X[m]), O = (c + i s) * D */
        const float er = xr + yr, ei = xi - yi;
        const float dr = xr - yr, di = xi + yi;
        float c, s;
        twiddle(fft, k * stride, &c, &s);
        const float or_ = c * dr - s * di;
        const float oi = c * di + s * dr;
        /* Z[k] = E + i O, Z[m] = conj(E) + i conj(O) */
        buf[2 * k] = er - oi;
        buf[2 * k + 1] = ei + or_;
        if (m != k) {
            buf[2 * m] = er + oi;
            buf[2 * m + 1] = -ei + or_;
        }
    }
    complex_transform(fft, buf, M - 1, M == fft->order ? fft->bitrev_real : NULL, 1.0f);
    const float scale = 1.0f / (float)N;
    for (int i = 0; i < N; ++i) buf[i] *= scale;
}

/* The spectral table generators: scrambler and PADsynth, over KISS FFT's real transforms. */
#include <kiss_fftr.h>
#include <math.h>
#include <stdlib.h>

#include "Tonewright/Native/DSP/sp_ftbl.h"

/* Builds lookup tables by shaping a spectrum and turning it back into one period of samples. The
   padsynth generator sums a bell-shaped band per harmonic into a magnitude array, draws random
   phases, passes both through sp_padsynth_ifft and normalises the result in place. The scrambler
   instead transforms a source table, gives its bins new random phases and writes a new table. An
   FFTwrapper carries the two transform plans with their scratch buffers, so one wrapper serves one
   call at a time. Both generators return 1 on success, 0 for an unusable size and -1 when
   allocation fails. */
#define SP_PI 3.14159265358979323846

struct FFTwrapper {
    int fftsize;
    kiss_fftr_cfg fft;
    kiss_fftr_cfg ifft;
    kiss_fft_cpx* tmpfftdata1;
    /* Inverse input. Entry fftsize / 2 must be 0 between calls, because freqs2smps writes only the
       entries below it. */
    kiss_fft_cpx* tmpfftdata2;
};

/* The size must be even, as KISS FFT's real transforms require. On failure *out is NULL, which is
   how callers detect it. */
void FFTwrapper_create(FFTwrapper** out, int size)
{
    FFTwrapper* w = (FFTwrapper*)malloc(sizeof(FFTwrapper));
    *out = NULL;
    if (w == NULL) return;
    w->fftsize = size;
    w->fft = kiss_fftr_alloc(size, 0, NULL, NULL);
    w->ifft = kiss_fftr_alloc(size, 1, NULL, NULL);
    w->tmpfftdata1 = (kiss_fft_cpx*)calloc((size_t)size, sizeof(kiss_fft_cpx));
    w->tmpfftdata2 = (kiss_fft_cpx*)calloc((size_t)size, sizeof(kiss_fft_cpx));
    if (w->fft == NULL || w->ifft == NULL || w->tmpfftdata1 == NULL || w->tmpfftdata2 == NULL) {
        FFTwrapper_destroy(&w);
        return;
    }
    *out = w;
}

/* Accepts a partly built wrapper with NULL members, but *p itself must not be NULL. */
void FFTwrapper_destroy(FFTwrapper** p)
{
    FFTwrapper* w = *p;
    kiss_fftr_free(w->fft);
    kiss_fftr_free(w->ifft);
    free(w->tmpfftdata1);
    free(w->tmpfftdata2);
    free(w);
    *p = NULL;
}

/* Either array may come back NULL; the caller checks both and can still pass the pair to
   deleteFFTFREQS. */
void newFFTFREQS(FFTFREQS* freqs, int n)
{
    freqs->c = (float*)calloc((size_t)n, sizeof(float));
    freqs->s = (float*)calloc((size_t)n, sizeof(float));
}

void deleteFFTFREQS(FFTFREQS* freqs)
{
    free(freqs->c);
    free(freqs->s);
    freqs->c = NULL;
    freqs->s = NULL;
}

/* The inverse is unscaled: c[k] = 1 alone, for k above 0, gives a cosine of peak 2. */
void freqs2smps(FFTwrapper* wrapper, FFTFREQS* freqs, float* samples)
{
    const int half = wrapper->fftsize / 2;
    for (int k = 0; k < half; ++k) {
        wrapper->tmpfftdata2[k].r = freqs->c[k];
        wrapper->tmpfftdata2[k].i = freqs->s[k];
    }
    kiss_fftri(wrapper->ifft, wrapper->tmpfftdata2, samples);
}

/* Writes interleaved real and imaginary parts up to and including Nyquist, so bins needs fftsize +
   2 floats. */
void FFTwrapper_forward(FFTwrapper* wrapper, const float* samples, float* bins)
{
    const int half = wrapper->fftsize / 2;
    kiss_fftr(wrapper->fft, samples, wrapper->tmpfftdata1);
    for (int k = 0; k <= half; ++k) {
        bins[2 * k] = wrapper->tmpfftdata1[k].r;
        bins[2 * k + 1] = wrapper->tmpfftdata1[k].i;
    }
}

/* Reads the layout FFTwrapper_forward writes. Neither direction scales, so a round trip multiplies
   the samples by fftsize. */
void FFTwrapper_inverse(FFTwrapper* wrapper, const float* bins, float* samples)
{
    const int half = wrapper->fftsize / 2;
    for (int k = 0; k <= half; ++k) {
        wrapper->tmpfftdata2[k].r = bins[2 * k];
        wrapper->tmpfftdata2[k].i = bins[2 * k + 1];
    }
    kiss_fftri(wrapper->ifft, wrapper->tmpfftdata2, samples);
    /* freqs2smps leaves the Nyquist bin at 0. */
    wrapper->tmpfftdata2[half].r = wrapper->tmpfftdata2[half].i = 0.0f;
}

/* Finds the smallest even size of at least n whose half has no prime factor above 5. For n = 14,
   half 7 fails and half 8 passes, giving 16. */
int FFTwrapper_fast_size(int n)
{
    int half = n < 2 ? 1 : (n + 1) / 2;
    for (;; ++half) {
        int m = half;
        while (m % 2 == 0) m /= 2;
        while (m % 3 == 0) m /= 3;
        while (m % 5 == 0) m /= 5;
        if (m == 1) return 2 * half;
    }
}

/* Converts n / 2 polar bins to n samples, unscaled. On -1 samples is left untouched. */
int sp_padsynth_ifft(int n, float* amplitudes, float* phases, float* samples)
{
    FFTwrapper* wrapper;
    FFTFREQS freqs;
    FFTwrapper_create(&wrapper, n);
    newFFTFREQS(&freqs, n / 2);
    if (wrapper == NULL || freqs.c == NULL || freqs.s == NULL) {
        deleteFFTFREQS(&freqs);
        if (wrapper != NULL) FFTwrapper_destroy(&wrapper);
        return -1;
    }
    for (int j = 0; j < n / 2; ++j) {
        freqs.c[j] = (float)(amplitudes[j] * cos(phases[j]));
        freqs.s[j] = (float)(amplitudes[j] * sin(phases[j]));
    }
    freqs2smps(wrapper, &freqs, samples);
    deleteFFTFREQS(&freqs);
    FFTwrapper_destroy(&wrapper);
    return 1;
}

/* Scales the peak to 1 / 1.4142, about 0.707. The floor on peak keeps a silent table at zero
   instead of dividing by 0. */
int sp_padsynth_normalize(int n, float* samples)
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float a = fabsf(samples[i]);
        if (a > peak) peak = a;
    }
    if (peak < 0.00001f) peak = 0.00001f;
    const float divisor = 1.4142f * peak;
    for (int i = 0; i < n; ++i) samples[i] /= divisor;
    return 1;
}

int sp_gen_padsynth(sp_data* sp, sp_ftbl* ft, sp_ftbl* amps, float frequency, float bandwidth)
{
    if (ft->size < 2 || ft->size % 2 != 0 || ft->size > (uint64_t)INT32_MAX) return 0;
    const int n = (int)ft->size;
    const int half = n / 2;
    float* spectrum = (float*)calloc((size_t)half, sizeof(float));
    float* phases = (float*)calloc((size_t)half, sizeof(float));
    if (spectrum == NULL || phases == NULL) {
        free(spectrum);
        free(phases);
        return -1;
    }
    /* Bandwidth is in cents: 1200 gives a spread of 1. */
    const double spread = pow(2.0, (double)bandwidth / 1200.0) - 1.0;
    /* Entry 0 of amps is ignored; entry h weights harmonic h. */
    for (uint64_t h = 1; h < amps->size; ++h) {
        const double weight = amps->table[h];
        const double bw = spread * (double)frequency * (double)h / (2.0 * n);
        /* Positions are fractions of n, so the band centres on bin frequency * h: frequency counts
           cycles per table, not Hz. With frequency 100, harmonic 3 peaks at bin 300, and 1200
           cents makes bw 150 bins wide. */
        const double centre = (double)frequency * (double)h / n;
        for (int j = 0; j < half; ++j) {
            const double x = ((double)j / n - centre) / bw;
            const double x2 = x * x;
            /* Dividing by bw keeps a band's total weight steady as it widens with h. The cutoff
               skips bins more than about 3.8 bw away, and a bw of 0 adds nothing because an
               infinite or NaN x2 fails the test. */
            if (x2 <= 14.71280603) spectrum[j] += (float)(weight * exp(-x2) / bw);
        }
    }
    for (int j = 0; j < half; ++j) {
        phases[j] = (float)((double)sp_rand(sp) / 2147483649.0 * 2.0 * SP_PI);
    }
    const int transformed = sp_padsynth_ifft(n, spectrum, phases, ft->table);
    if (transformed == 1) sp_padsynth_normalize(n, ft->table);
    free(spectrum);
    free(phases);
    return transformed;
}

/* On success the caller owns *dest. A return of 0 leaves *dest unchanged, while -1 leaves it NULL. */
int sp_gen_scrambler(sp_data* sp, sp_ftbl* src, sp_ftbl** dest)
{
    if (src->size < 2 || src->size > (uint64_t)INT32_MAX) return 0;
    /* Rounds an odd length down, since the real transform needs an even one: 1025 entries yield a
       1024-entry table. */
    const int n = (int)(src->size & ~(uint64_t)1);
    const int half = n / 2;
    sp_ftbl* out;
    *dest = NULL;
    sp_ftbl_create(sp, &out, (uint64_t)n);
    kiss_fftr_cfg forward = kiss_fftr_alloc(n, 0, NULL, NULL);
    kiss_fftr_cfg inverse = kiss_fftr_alloc(n, 1, NULL, NULL);
    kiss_fft_cpx* bins = (kiss_fft_cpx*)calloc((size_t)half + 1, sizeof(kiss_fft_cpx));
    if (out == NULL || forward == NULL || inverse == NULL || bins == NULL) {
        if (out != NULL) sp_ftbl_destroy(&out);
        kiss_fftr_free(forward);
        kiss_fftr_free(inverse);
        free(bins);
        return -1;
    }

    kiss_fftr(forward, src->table, bins);
    for (int k = 0; k < half; ++k) {
        const double re = bins[k].r, im = bins[k].i;
        /* Dividing by n offsets the gain of the unscaled forward and inverse pair. */
        const double mag = sqrt(re * re + im * im) / n;
        const double theta = ((double)sp_rand(sp) / 2147483648.0) * 2.0 * SP_PI;
        bins[k].r = (float)(mag * cos(theta));
        bins[k].i = (float)(mag * sin(theta));
    }
    /* Clearing bin 0 removes the constant offset. */
    bins[0].r = bins[0].i = 0.0f;
    bins[half - 1].r = bins[half - 1].i = 0.0f;
    kiss_fftri(inverse, bins, out->table);

    float peak = -1.0f;
    for (int i = 0; i < n; ++i) {
        const float a = fabsf(out->table[i]);
        if (a > peak) peak = a;
    }
    /* An all-zero result stays zero rather than being divided by 0. */
    if (peak > 0.0f) {
        /* The peak becomes 1 here, unlike the 0.707 of sp_padsynth_normalize. */
        for (int i = 0; i < n; ++i) out->table[i] /= peak;
    }

    free(bins);
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
    *dest = out;
    return 1;
}

/*
 * Follows the pitch and level of a signal hop by hop. Compute scales and collects samples; once a
 * hop is full, the analysis transforms it, joins it with the previous hop into a half-bin
 * spectrum, picks peaks, lets each peak vote for the fundamentals it could belong to, and refines
 * the winner from the peaks that fit it. Frequencies stay in half-bins until the last step turns
 * them into Hz. The results are kept in the struct, so the outputs change at most once a hop. Init
 * sizes the buffers from the hop and must succeed first.
 */
#include "Tonewright/Native/DSP/sp_ptrack.h"
#include "Tonewright/Native/DSP/sp_math.h"
#include "Tonewright/Native/DSP/sp_simd.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#define PTRACK_HISTORY 20
#define PTRACK_GUARD_BINS 10
#define PTRACK_MAX_BINS (48 * 14 - 144) /* maxbin at N = 8192 */
#define PTRACK_HARMONICS 16

/* 48 log2(k + 1): the histogram offset of harmonic k + 1. */
static const float ptrack_harmonic_bins[PTRACK_HARMONICS] = {
    0.0f,       48.0f,      76.0782f,  96.0f,      111.45255f, 124.0782f, 134.75304f, 144.0f,
    152.1564f, 159.45255f, 166.05272f, 172.0782f, 177.62111f, 182.75304f, 187.53075f, 192.0f};

/* Interpolation of an integer-frequency value from the half-integer ones at distances 1/2 ... 9/2. */
static const float ptrack_interp[5] = {0.613527f, -0.1511925f, 0.047663f, -0.011374f, 0.0012665f};

/* Leaves hop at 0, which makes the histogram size 0 as well. Init runs this first and again when
   an allocation fails, so no half-built set of buffers remains. */
static void ptrack_release(sp_ptrack* p)
{
    sp_auxdata_free(&p->signal);
    sp_auxdata_free(&p->saved);
    sp_auxdata_free(&p->shift_table);
    sp_auxdata_free(&p->spectrum);
    sp_auxdata_free(&p->work);
    sp_auxdata_free(&p->peaks);
    sp_fft_destroy(&p->fft);
    p->hop = 0;
}

int sp_ptrack_create(sp_ptrack** p)
{
    *p = (sp_ptrack*)calloc(1, sizeof(sp_ptrack));
    return 1;
}

int sp_ptrack_destroy(sp_ptrack** p)
{
    ptrack_release(*p);
    free(*p);
    *p = NULL;
    return 1;
}

/* Decibels to a linear factor, 10^(db / 20): -20 gives 0.1. */
static float ptrack_amplitude(float db)
{
    return (float)exp((double)db / 20.0 * 2.302585092994046);
}

/* The transform length must be a power of two, for which hop & (hop - 1) is 0: 512 & 511 gives 0,
   but 768 & 767 gives 512. The upper end, 4096, is also the most the fixed histogram size has room
   for. */
int sp_ptrack_hop_usable(int hop)
{
    return hop >= 64 && hop <= 4096 && (hop & (hop - 1)) == 0;
}

/* The earlier buffers go before the arguments are checked, so after a return of 0 the tracker is
   empty, whatever it held before. */
int sp_ptrack_init(sp_data* sp, sp_ptrack* p, int hop, int max_peaks)
{
    ptrack_release(p);
    if (!sp_ptrack_hop_usable(hop) || max_peaks < 0) return 0;
    const int N = 2 * hop;
    /* Peaks are local maxima among fewer than N slots: a larger count finds no more. */
    if (max_peaks > N) max_peaks = N;

    sp_auxdata_alloc(&p->signal, (uint64_t)hop * sizeof(float));
    /* The 20 extra floats are ten complex slots, five past each end of the spectrum, which the
       interpolation reaches into. */
    sp_auxdata_alloc(&p->saved, (uint64_t)(N + 20) * sizeof(float));
    sp_auxdata_alloc(&p->shift_table, (uint64_t)N * sizeof(float));
    sp_auxdata_alloc(&p->spectrum, (uint64_t)(4 * N) * sizeof(float));
    sp_auxdata_alloc(&p->work, (uint64_t)(4 * N + 20) * sizeof(float));
    /* One peak more than the limit keeps the size above zero when max_peaks is 0. */
    sp_auxdata_alloc(&p->peaks, (uint64_t)(max_peaks + 1) * sizeof(sp_ptrack_peak));
    int order = 0;
    while ((1 << order) < hop) ++order;
    if (p->signal.data == NULL || p->saved.data == NULL || p->shift_table.data == NULL ||
        p->spectrum.data == NULL || p->work.data == NULL || p->peaks.data == NULL || !sp_fft_init(&p->fft, order)) {
        ptrack_release(p);
        return 0;
    }

    float* shift = (float*)p->shift_table.data;
    /* Turning sample j by -pi j / N moves the hop's transform up by a quarter of its own bins,
       which is half a bin of the 2H frame. */
    for (int j = 0; j < hop; ++j) {
        const double a = SP_PI * (double)j / (double)N;
        shift[2 * j] = (float)cos(a);
        shift[2 * j + 1] = (float)-sin(a);
    }
    p->hop_f = (float)hop;
    p->hop = hop;
    p->max_peaks = max_peaks;
    p->count = 0;
    p->history_pos = 0;
    p->sr = (float)sp->sampleRate;
    /* Reported until a frame yields a pitch. */
    p->freq = 100.0f;
    for (int i = 0; i < PTRACK_HISTORY; ++i) p->db_history[i] = -144.0f;
    p->min_db = 40.0f;
    p->partial_offset = 7.0f;
    p->input_scale = 32768.0f;
    p->amplitude = ptrack_amplitude(-144.0f);
    return 1;
}

#if defined(SP_SIMD_AVX2)
/* The integer-frequency points m = 2k of ptrack_window_spectrum for k = k0, k0 + 1, ... in groups
   of four lanes, each lane in the scalar form's order; returns the first k left. */
static SP_AVX2 int ptrack_integer_points_avx2(const float* P, const float* S, float* spec, int k0, int kEnd)
{
    /* Sorts four complex values so that the real parts fill the low half and the imaginary parts
       the high half. */
    const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m128 neg = _mm_set1_ps(-0.0f);
    const __m128 zero = _mm_setzero_ps();
    const __m256d rot = _mm256_set1_pd(0.7071067811865476);
    int k = k0;
    for (; k + 4 <= kEnd; k += 4) {
        /* The lanes hold consecutive k, so the sign (-1)^k alternates across them, and the parity
           of the first lane settles the rest. */
        const __m128 sign = (k & 1) ? _mm_setr_ps(-1.0f, 1.0f, -1.0f, 1.0f) : _mm_setr_ps(1.0f, -1.0f, 1.0f, -1.0f);
        __m128 vr[10], vi[10];
        for (int t = 0; t < 10; ++t) {
            const __m256 ps = _mm256_permutevar8x32_ps(_mm256_loadu_ps(P + 2 * (k + t)), split);
            const __m256 ss = _mm256_permutevar8x32_ps(_mm256_loadu_ps(S + 2 * (k + t)), split);
            vr[t] = _mm_add_ps(_mm256_castps256_ps128(ps), _mm_mul_ps(sign, _mm256_castps256_ps128(ss)));
            vi[t] = _mm_add_ps(_mm256_extractf128_ps(ps, 1), _mm_mul_ps(sign, _mm256_extractf128_ps(ss, 1)));
        }
#define PT_C(j) _mm_set1_ps(ptrack_interp[j])
#define PT_N(x) _mm_xor_ps(x, neg)
        /* Follows the scalar sums term by term, the initial zero included. */
        __m128 s0 = _mm_add_ps(zero, _mm_mul_ps(PT_C(0), _mm_add_ps(vi[4], vr[5])));
        __m128 s1 = _mm_add_ps(zero, _mm_mul_ps(PT_C(0), _mm_add_ps(PT_N(vr[4]), vi[5])));
        s0 = _mm_add_ps(s0, _mm_mul_ps(PT_C(1), _mm_sub_ps(PT_N(vr[3]), vi[6])));
        s1 = _mm_add_ps(s1, _mm_mul_ps(PT_C(1), _mm_add_ps(PT_N(vi[3]), vr[6])));
        s0 = _mm_add_ps(s0, _mm_mul_ps(PT_C(2), _mm_sub_ps(PT_N(vi[2]), vr[7])));
        s1 = _mm_add_ps(s1, _mm_mul_ps(PT_C(2), _mm_sub_ps(vr[2], vi[7])));
        s0 = _mm_add_ps(s0, _mm_mul_ps(PT_C(3), _mm_add_ps(vr[1], vi[8])));
        s1 = _mm_add_ps(s1, _mm_mul_ps(PT_C(3), _mm_sub_ps(vi[1], vr[8])));
        s0 = _mm_add_ps(s0, _mm_mul_ps(PT_C(4), _mm_add_ps(vi[0], vr[9])));
        s1 = _mm_add_ps(s1, _mm_mul_ps(PT_C(4), _mm_add_ps(PT_N(vr[0]), vi[9])));
#undef PT_C
#undef PT_N
        const __m256d d0 = _mm256_cvtps_pd(s0), d1 = _mm256_cvtps_pd(s1);
        float re[4], im[4];
        _mm_storeu_ps(re, _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_sub_pd(d0, d1), rot)));
        _mm_storeu_ps(im, _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_add_pd(d0, d1), rot)));
        for (int l = 0; l < 4; ++l) {
            /* Point m = 2(k + l) starts at float 4m, hence the stride of 8. */
            spec[8 * (k + l)] = re[l];
            spec[8 * (k + l) + 1] = im[l];
        }
    }
    return k;
}
#endif

/* Unwindowed spectrum of the last 2H samples at half-bin spacing, from the previous hop's work
   slots P and the current ones S (slot s stands for the frequency s - 4.5 bins). */
static void ptrack_window_spectrum(const sp_ptrack* p, float* spec)
{
    const int N = 2 * p->hop;
    const float* P = (const float*)p->saved.data;
    const float* S = (const float*)p->work.data;
    int m = 0;
#if defined(SP_SIMD_AVX2)
    /* The integer-frequency points four at a time first; the loop below takes the rest. */
    int kDone = 0;
    /* A usable hop is a multiple of four, so with AVX2 the integer points are all done here and
       the half-integer ones remain for the loop. */
    if (sp_simd_avx2()) kDone = ptrack_integer_points_avx2(P, S, spec, 0, N / 2);
#endif
    for (; m < N; ++m) {
#if defined(SP_SIMD_AVX2)
        if ((m & 1) == 0 && m / 2 < kDone) continue;
#endif
        float* x = spec + 4 * m;
        if (m & 1) {
            const int q = (m - 1) / 2; /* f = q + 1/2, slot q + 5 */
            const float* ps = P + 2 * (q + 5);
            const float* ss = S + 2 * (q + 5);
            /* The current hop starts H samples into the frame, which turns its spectrum by e^(-i
               pi f). At f = q + 1/2 that is -i for even q and +i for odd q. */
            if ((q & 1) == 0) { /* P - iS */
                x[0] = ps[0] + ss[1];
                x[1] = ps[1] - ss[0];
            } else { /* P + iS */
                x[0] = ps[0] - ss[1];
                x[1] = ps[1] + ss[0];
            }
        } else {
            const int k = m / 2;
            const float sign = (k & 1) ? -1.0f : 1.0f;
            /* V at the half-integer frequencies k - 9/2 ... k + 9/2: slots k ... k + 9. */
            float v[10][2];
            for (int t = 0; t < 10; ++t) {
                v[t][0] = P[2 * (k + t)] + sign * S[2 * (k + t)];
                v[t][1] = P[2 * (k + t) + 1] + sign * S[2 * (k + t) + 1];
            }
            /* Distance j - 1/2: (-i)^j V(k - j + 1/2) + i^(j - 1) V(k + j - 1/2), the lower one
               at v[5 - j] and the upper one at v[4 + j]. */
            float sum[2] = {0.0f, 0.0f};
            sum[0] += ptrack_interp[0] * (v[4][1] + v[5][0]); /* -i Vl + Vh */
            sum[1] += ptrack_interp[0] * (-v[4][0] + v[5][1]);
            sum[0] += ptrack_interp[1] * (-v[3][0] - v[6][1]); /* -Vl + i Vh */
            sum[1] += ptrack_interp[1] * (-v[3][1] + v[6][0]);
            sum[0] += ptrack_interp[2] * (-v[2][1] - v[7][0]); /* i Vl - Vh */
            sum[1] += ptrack_interp[2] * (v[2][0] - v[7][1]);
            sum[0] += ptrack_interp[3] * (v[1][0] + v[8][1]); /* Vl - i Vh */
            sum[1] += ptrack_interp[3] * (v[1][1] - v[8][0]);
            sum[0] += ptrack_interp[4] * (v[0][1] + v[9][0]); /* -i Vl + Vh */
            sum[1] += ptrack_interp[4] * (-v[0][0] + v[9][1]);
            /* times e^(i pi / 4) */
            x[0] = (float)(((double)sum[0] - (double)sum[1]) * 0.7071067811865476);
            x[1] = (float)(((double)sum[0] + (double)sum[1]) * 0.7071067811865476);
        }
    }
}

/* (Re X(c-2) - Re X(c+2)) (2 Re X(c) - Re X(c+2) - Re X(c-2)) plus the same of the imaginary parts. */
static double ptrack_offset_numerator(const float* spec, int c)
{
    /* Four floats make a point and two points a whole bin, so a and b lie one bin either side of
       c. */
    const float* a = spec + 4 * (c - 2);
    const float* x = spec + 4 * c;
    const float* b = spec + 4 * (c + 2);
    return ((double)a[0] - b[0]) * (2.0 * x[0] - b[0] - a[0]) + ((double)a[1] - b[1]) * (2.0 * x[1] - b[1] - a[1]);
}

/* Joins this hop's transform to the saved one of the previous hop, so a hop is transformed once
   but counts in two frames. Each point of spec holds four floats: real part, imaginary part,
   power, and the power summed so far. Both early returns leave freq at its last value. */
static void ptrack_analyse(sp_ptrack* p)
{
    const int H = p->hop;
    const int N = 2 * H;
    const float* sig = (const float*)p->signal.data;
    const float* shift = (const float*)p->shift_table.data;
    float* work = (float*)p->work.data;
    float* spec = (float*)p->spectrum.data;
    const int prev_pos = p->history_pos;
    p->history_pos = (p->history_pos + 1) % PTRACK_HISTORY;
    const int maxbin = sp_ptrack_histogram_bins(p);

    /* Hop spectrum at the half-integer bins, the spectrum buffer serving as scratch. */
    float* z = spec;
    for (int j = 0; j < H; ++j) {
        z[2 * j] = sig[j] * shift[2 * j];
        z[2 * j + 1] = sig[j] * shift[2 * j + 1];
    }
    /* The H complex results must be copied into work before the window spectrum is written,
       because that overwrites the same buffer. */
    sp_fft_cpx(&p->fft, z, H);
    /* Output k lies at 2k + 1/2 bins of the frame. The samples are real, so the value at 2k + 3/2
       is the conjugate of the one at N - (2k + 3/2), which is output H - 1 - k. */
    for (int k = 0; k < H / 2; ++k) {
        work[2 * (5 + 2 * k)] = z[2 * k];
        work[2 * (5 + 2 * k) + 1] = z[2 * k + 1];
        work[2 * (6 + 2 * k)] = z[2 * (H - 1 - k)];
        work[2 * (6 + 2 * k) + 1] = -z[2 * (H - 1 - k) + 1];
    }
    /* Fills the five slots past each end by the same symmetry: slot 4, at -1/2 bin, mirrors slot
       5, at +1/2. */
    for (int j = 0; j <= 4; ++j) {
        work[2 * (4 - j)] = work[2 * (5 + j)];
        work[2 * (4 - j) + 1] = -work[2 * (5 + j) + 1];
        work[2 * (H + 5 + j)] = work[2 * (H + 4 - j)];
        work[2 * (H + 5 + j) + 1] = -work[2 * (H + 4 - j) + 1];
    }

    ptrack_window_spectrum(p, spec);
    /* Has to follow the window spectrum, which still reads the previous hop from saved. It comes
       before the finite check, so a NaN sample costs two frames, this one and the next. */
    memcpy(p->saved.data, work, (size_t)(N + 20) * sizeof(float));

    /* Power of the Hann-windowed spectrum (the window applied in frequency). */
    float total = 0.0f;
    for (int m = 0; m < 3; ++m) spec[4 * m + 2] = spec[4 * m + 3] = 0.0f;
    /* The neighbours one bin away are two points off, so m from 3 to N - 3 stays inside the
       buffer. Only the power fields are written, so the parts read for later points are still the
       unwindowed ones. */
    for (int m = 3; m <= N - 3; ++m) {
        const float* x = spec + 4 * m;
        const double hr = (double)x[0] - 0.5 * ((double)x[-8] + (double)x[8]);
        const double hi = (double)x[1] - 0.5 * ((double)x[-7] + (double)x[9]);
        const float pw = (float)(hr * hr + hi * hi);
        total += pw;
        spec[4 * m + 2] = pw;
        spec[4 * m + 3] = total;
    }
    for (int m = N - 2; m < N; ++m) spec[4 * m + 2] = spec[4 * m + 3] = 0.0f;

    /* A frame that overflowed (or met a non-finite input) changes nothing. */
    if (!isfinite(total)) {
        p->db_history[p->history_pos] = p->db_history[prev_pos];
        return;
    }
    double db = 0.0, ref = 0.0;
    if (total > 1e-9) {
        db = 3.333 * log((double)total / (double)N);
        if (db < 0.0) db = 0.0;
        ref = sqrt(sqrt((double)total));
    }
    p->db_history[p->history_pos] = (float)(db - 92.3);
    p->amplitude = ptrack_amplitude(p->db_history[p->history_pos]);
    /* A quiet frame updates the amplitude but keeps the last frequency. The limit applies before
       92.3 is taken off: a min_db of 40 stands for -52.3 in the history. */
    if (db < p->min_db || !(ref > 0.0)) return;

    /* Peaks. */
    sp_ptrack_peak* peaks = (sp_ptrack_peak*)p->peaks.data;
    int npeaks = 0;
    const float floor_power = total * 1e-5f;
#define PTRACK_POWER(m) spec[4 * (m) + 2]
    for (int m = 3; m <= N - 4 && npeaks < p->max_peaks; ++m) {
        const float pw = PTRACK_POWER(m), below = PTRACK_POWER(m - 1), above = PTRACK_POWER(m + 1);
        /* The floor also guarantees that the powers of both neighbours are positive; they are
           divisors just below. */
        if (!(pw >= below && pw >= above && below >= floor_power && above >= floor_power)) continue;
        /* Each of the three points gives its own estimate of where the peak lies, and the -1 and
           +1 refer the neighbours' estimates to m. Their mean is the offset of the peak, their
           spread its width. */
        const double e0 = ptrack_offset_numerator(spec, m) / (2.0 * pw);
        const double em = ptrack_offset_numerator(spec, m - 1) / (2.0 * below) - 1.0;
        const double ep = ptrack_offset_numerator(spec, m + 1) / (2.0 * above) + 1.0;
        const double mean = (e0 + em + ep) * 0.333333333333;
        const double var = 0.5 * ((e0 - mean) * (e0 - mean) + (em - mean) * (em - mean) + (ep - mean) * (ep - mean));
        /* The more the estimates scatter, the more power the peak must hold: a variance of 0.1
           asks for 1 percent of the total, a variance of 1 for 10 percent. */
        if (!(var >= 1e-30) || 10.0 * pw < var * total) continue;
        sp_ptrack_peak* pk = &peaks[npeaks++];
        const double f = (double)m + mean;
        pk->frequency = (float)(f < 4.0 ? 4.0 : f);
        pk->width = (float)sqrt(var);
        pk->power = pw;
        pk->loudness = (float)sqrt(sqrt((double)pw));
    }
#undef PTRACK_POWER

    /* Pitch histogram in 1/48 octave, with guard bins below bin 0 that are never chosen. */
    float histogram[PTRACK_GUARD_BINS + PTRACK_MAX_BINS];
    memset(histogram, 0, (size_t)(PTRACK_GUARD_BINS + maxbin) * sizeof(float));
    float* hist = histogram + PTRACK_GUARD_BINS;
    for (int i = 0; i < npeaks; ++i) {
        const sp_ptrack_peak* pk = &peaks[i];
        /* This is 48 log2(f / 4) with f in half-bins: 4, the lowest frequency a peak can have,
           falls on bin 0, and 8 on bin 48. */
        const double pitch = log((double)pk->frequency) * 69.24936196 - 96.0;
        const double bw = (double)pk->width * 275.00292190604523 / (double)pk->frequency;
        const double put = bw > 2.0 ? bw : 2.0;
        /* The score is divided by this, so a broad peak gives a lower vote over more bins. */
        const double wbw = bw > 1.0 ? bw : 1.0;
        const double weight = 30.0 * (4.0 * (double)pk->loudness / ref);
        for (int k = 0; k < PTRACK_HARMONICS; ++k) {
            /* The peak votes for the fundamental it would have as harmonic k + 1. The bin falls as
               k grows, so a value above the top may still come into range and the loop goes on,
               while one below the guard bins ends it. */
            const double b = pitch - (double)ptrack_harmonic_bins[k];
            if (!(b < (double)maxbin)) continue;
            const double lo = b + 0.5 - 0.5 * put;
            if (lo <= -11.0) break; /* trunc(lo) < -10 */
            /* With lo above -11 this truncates to -10 at the lowest, which is the first guard bin. */
            const int first = (int)lo;
            const double hi = b + 0.5 + 0.5 * put;
            const int last = hi >= (double)maxbin ? maxbin - 1 : (int)hi;
            const double score = weight / (wbw * (double)(7 + k));
            /* With b = 100 and put = 2 the bins 99, 100 and 101 get 0.75, 1 and 0.75 of the score. */
            for (int j = first; j <= last; ++j) {
                const double dj = (double)j - b;
                hist[j] += (float)(score * (1.0 - dj * dj / (put * put)));
            }
        }
    }
    int best = -1;
    float best_value = 0.0f;
    /* A tie goes to the lower bin. Without peaks best stays -1, and the refinement then gathers no
       weight and keeps the old frequency. */
    for (int j = 0; j < maxbin; ++j) {
        if (hist[j] > best_value) {
            best_value = hist[j];
            best = j;
        }
    }
    /* Undoes the pitch mapping as 2^((best + 96) / 48), so bin 48 gives 8 half-bins again. */
    const double f0 = exp((double)(best + 96) * 0.014440566262222353);

    /* Refinement from the peaks that are harmonics of f0. */
    int matches = 0, low = 0;
    double power_sum = 0.0, wsum = 0.0, fsum = 0.0;
    for (int i = 0; i < npeaks; ++i) {
        const sp_ptrack_peak* pk = &peaks[i];
        const double r = (double)pk->frequency / f0;
        if (!(r < 16.5)) continue;
        /* Rounds to the nearest harmonic number, at most 16. A ratio of 3.03 is 1 percent off 3
           and stays; 3.1 is more than 3 percent off and is passed over. */
        const int n = (int)(r + 0.5);
        if (n < 1 || fabs(1.0 - r / n) >= 0.023) continue;
        ++matches;
        if (n < 8) ++low;
        power_sum += pk->power;
        const double width = pk->width > 0.03f ? (double)pk->width : 0.03;
        /* Narrow peaks of low order count most: at width 0.1 the weights for n = 1 and n = 2 are
           100 and 25. The lower limit on the width bounds the weight of a very sharp peak. */
        const double w = 1.0 / ((width * n) * (width * n));
        wsum += w;
        fsum += (double)pk->frequency * w / n;
    }
    /* Asks for a fundamental of at least 5 half-bins and, besides, either seven matches with four
       of them below harmonic 8, or matched peaks holding 1 percent of the power. Otherwise the
       previous pitch stands. */
    if (wsum > 0.0 && fsum / wsum >= 5.0 && ((low >= 4 && matches >= 7) || power_sum >= 0.01 * total)) {
        /* At 44100 Hz and a hop of 512 a half-bin is about 21.5 Hz, so the limit of 5 is about 108
           Hz. */
        const double f = ((double)p->sr / (4.0 * H)) * fsum / wsum;
        if (isfinite(f)) p->freq = (float)f;
    }
}

/* Covers 4 half-bins up to N at 48 bins an octave. A hop of 512 has order 9 and gives 384; the
   largest hop, 4096, gives 528, which is PTRACK_MAX_BINS. */
int sp_ptrack_histogram_bins(const sp_ptrack* p)
{
    return p->hop > 0 ? 48 * (p->fft.order + 2) - 144 : 0; /* log2 N = order + 1 */
}

int sp_ptrack_compute(sp_data* sp, sp_ptrack* p, float* in, float* freq, float* amp)
{
    (void)sp;
    float* signal = (float*)p->signal.data;
    if (signal == NULL) {
        *freq = 0.0f;
        *amp = 0.0f;
        return 0;
    }
    /* A full hop is analysed on the call after its last sample, before the new sample overwrites
       the first slot. That one call carries the whole cost; the others store a sample and repeat
       the last results. */
    if (p->count == p->hop) {
        ptrack_analyse(p);
        p->count = 0;
    }
    signal[p->count] = p->input_scale * *in;
    p->count += 1;
    *freq = p->freq;
    *amp = p->amplitude;
    return 1;
}

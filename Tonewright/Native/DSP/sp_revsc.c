/*
 * Makes a stereo reverberator from eight delay lines that feed each other. Each frame sums the
 * lines' low-passed outputs into a shared junction value, writes that plus an input into every
 * line, then reads each line at a slowly gliding fractional position, applies feedback and
 * damping, and adds even lines to the left output and odd lines to the right. Init must succeed
 * before either compute call does any work. The block call takes an AVX2 route with the same
 * arithmetic when it can, otherwise it loops over the one-frame call; both leave their state in
 * the lines.
 */
#include "Tonewright/Native/DSP/sp_revsc.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "Tonewright/Native/DSP/sp_math.h"
#include "Tonewright/Native/DSP/sp_simd.h"
#include "Tonewright/Native/DSP/sp_time.h"

/* Read positions are a whole index plus a fraction in units of 2^-28 sample. In a 32-bit int that
   leaves three bits above the fraction, so read_frac can briefly hold up to 7 whole samples before
   they are carried into read_pos. */
#define REVSC_FRAC_BITS 28
#define REVSC_FRAC_ONE (1 << REVSC_FRAC_BITS)
#define REVSC_FRAC_MASK (REVSC_FRAC_ONE - 1)

typedef struct revsc_line_params {
    double delay;     /* s */
    double variation; /* s */
    double frequency; /* Hz of the random segments */
    double seed;
} revsc_line_params;

static const revsc_line_params revsc_params[8] = {
    {2473.0 / 44100.0, 0.0010, 3.100, 1966.0},  {2767.0 / 44100.0, 0.0011, 3.500, 29491.0},
    {3217.0 / 44100.0, 0.0017, 1.110, 22937.0}, {3557.0 / 44100.0, 0.0006, 3.973, 9830.0},
    {3907.0 / 44100.0, 0.0010, 2.341, 20643.0}, {4127.0 / 44100.0, 0.0011, 1.897, 22937.0},
    {2143.0 / 44100.0, 0.0017, 0.891, 29491.0}, {1933.0 / 44100.0, 0.0006, 3.221, 14417.0},
};

static int revsc_buffer_size(int n, double sr)
{
    const revsc_line_params* lp = &revsc_params[n];
    return (int)((lp->delay + 1.125 * lp->variation) * sr + 16.5);
}

/* Draws the next random delay of line n and sets the read step that glides to it over the
   segment. */
static void revsc_next_segment(const sp_revsc* p, sp_revsc_line* l, int n)
{
    const revsc_line_params* lp = &revsc_params[n];
    const double sr = (double)p->sample_rate;
    const uint32_t u = ((uint32_t)l->seed * 15625u + 1u) & 0xFFFFu;
    l->seed = u >= 0x8000u ? (int)u - 65536 : (int)u;
    l->segment_left = (int)(sr / lp->frequency + 0.5);
    /* At very low sample rates the rounded length can be 0, and the step below divides by it. */
    if (l->segment_left < 1) l->segment_left = 1;
    /* The present delay in samples, measured around the ring. read_frac may hold whole samples not
       yet carried, and the division counts them too. */
    double prev = (double)l->write_pos - ((double)l->read_pos + (double)l->read_frac * (1.0 / REVSC_FRAC_ONE));
    while (prev < 0.0) prev += (double)l->buffer_size;
    const double next = lp->delay + lp->variation * (double)l->seed / 32768.0 * (double)p->variation_scale;
    const double step = ((prev / sr - next) / (double)l->segment_left * sr + 1.0) * (double)REVSC_FRAC_ONE + 0.5;
    l->read_step = (int)step;
}

/* The zeroed record matters: ready is 0, so compute refuses until init succeeds, and init can free
   aux before its first allocation. */
int sp_revsc_create(sp_revsc** p)
{
    *p = (sp_revsc*)calloc(1, sizeof(sp_revsc));
    return 1;
}

/* The lines' buffers point into aux, so this one release covers all eight. */
int sp_revsc_destroy(sp_revsc** p)
{
    sp_auxdata_free(&(*p)->aux);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_revsc_init(sp_data* sp, sp_revsc* p)
{
    const double sr = (double)sp->sampleRate;
    /* Cleared first so that a return on any failure below leaves the compute calls refusing to
       run. */
    p->ready = 0;
    p->feedback = 0.97f;
    p->cutoff_freq = 10000.0f;
    p->variation_scale = 1.0f;
    p->sample_rate = (float)sp->sampleRate;
    p->damping_coef = 0.0f;
    p->last_cutoff_freq = 0.0f;
    p->feedback_used = 0.97f;
    if (sp->sampleRate < 1 || sp->sampleRate > 10000000) return 0;

    int total = 0;
    /* One block holds all the lines, 24690 floats at 44100 Hz. The loop below divides it with the
       same size function, so the pieces fill it exactly. */
    for (int n = 0; n < 8; ++n) total += revsc_buffer_size(n, sr);
    if ((unsigned)total > SP_MAX_BUFFER_SAMPLES) return 0;
    sp_auxdata_free(&p->aux);
    sp_auxdata_alloc(&p->aux, (uint64_t)total * sizeof(float));
    if (p->aux.data == NULL) return 0;

    float* buffer = (float*)p->aux.data;
    for (int n = 0; n < 8; ++n) {
        const revsc_line_params* lp = &revsc_params[n];
        sp_revsc_line* l = &p->lines[n];
        l->buffer_size = revsc_buffer_size(n, sr);
        l->buffer = buffer;
        buffer += l->buffer_size;
        l->write_pos = 0;
        l->seed = (int)(lp->seed + 0.5);
        /* In double precision: the start position in single precision moves the read points by
           up to 1e-4 samples, which shows in the output at about 1e-5. */
        const double r = (double)l->buffer_size -
                         (lp->delay + lp->variation * (double)l->seed / 32768.0 * (double)p->variation_scale) * sr;
        l->read_pos = (int)r;
        /* Rounding can give exactly REVSC_FRAC_ONE; the carry at the start of the first read turns
           that into a whole sample. */
        l->read_frac = (int)((r - (double)l->read_pos) * (double)REVSC_FRAC_ONE + 0.5);
        /* Needs buffer_size, write_pos, seed and the read position already set, because it
           measures the current delay from them. */
        revsc_next_segment(p, l, n);
        l->lp_state = 0.0f;
        memset(l->buffer, 0, (size_t)l->buffer_size * sizeof(float));
    }
    p->ready = 1;
    return 1;
}

/* Wraps once at most, so i must lie within one buffer length of either end. */
static inline float revsc_at(const sp_revsc_line* l, int i)
{
    if (i < 0) i += l->buffer_size;
    else if (i >= l->buffer_size) i -= l->buffer_size;
    return l->buffer[i];
}

/* The damping coefficient for a changed cutoff, and the feedback to use. */
static float revsc_controls(sp_revsc* p)
{
    if (p->cutoff_freq != p->last_cutoff_freq) {
        p->last_cutoff_freq = p->cutoff_freq;
        /* Solves for the one-pole coefficient that puts the half-power point at the cutoff. 10000
           Hz at 44100 Hz gives k = 1.8545 and a coefficient of 0.293. A cutoff that yields no
           finite result leaves the previous damping in force. */
        const double k = 2.0 - cos(SP_TWO_PI * (double)p->cutoff_freq / (double)p->sample_rate);
        const double coef = k - sqrt(k * k - 1.0);
        if (isfinite(coef)) p->damping_coef = (float)coef;
    }
    /* NaN falls back to the last feedback used, and infinities are clamped to 1 or -1 like other
       values out of range. */
    float feedback = p->feedback;
    if (isnan(feedback)) feedback = p->feedback_used;
    else if (feedback > 1.0f) feedback = 1.0f;
    else if (feedback < -1.0f) feedback = -1.0f;
    p->feedback_used = feedback;
    return feedback;
}

int sp_revsc_compute(sp_data* sp, sp_revsc* p, float* in1, float* in2, float* out1, float* out2)
{
    (void)sp;
    if (p->ready <= 0) return 0;
    const float feedback = revsc_controls(p);

    /* Summed before the loop, which overwrites the states. With the factor 2/8, j minus a line's
       own state is a reflection that preserves energy: one state of 1 and seven of 0 return as
       -0.75 and seven times 0.25, whose squares again sum to 1. */
    float j = 0.0f;
    for (int n = 0; n < 8; ++n) j += p->lines[n].lp_state;
    j *= 0.25f;

    const float damping = p->damping_coef;
    float left = 0.0f;
    float right = 0.0f;
    for (int n = 0; n < 8; ++n) {
        sp_revsc_line* l = &p->lines[n];
        l->buffer[l->write_pos] = j + ((n & 1) ? *in2 : *in1) - l->lp_state;
        if (++l->write_pos >= l->buffer_size) l->write_pos = 0;

        if (l->read_frac >= REVSC_FRAC_ONE) {
            l->read_pos += l->read_frac >> REVSC_FRAC_BITS;
            l->read_frac &= REVSC_FRAC_MASK;
        }
        if (l->read_pos >= l->buffer_size) l->read_pos -= l->buffer_size;

        const float f = (float)l->read_frac * (1.0f / (float)REVSC_FRAC_ONE);
        /* Four-point cubic interpolation, arranged so that f = 0 returns x0 exactly. At f = 0.5
           the effective weights on xm1, x0, x1 and x2 are -0.0625, 0.5625, 0.5625 and -0.0625. */
        float a2 = (f * f - 1.0f) * (1.0f / 6.0f);
        float a1 = (f + 1.0f) * 0.5f;
        const float am1 = a1 - 1.0f - a2;
        const float a0 = 3.0f * a2 - f;
        a1 -= 3.0f * a2;
        float xm1, x0, x1, x2;
        if (l->read_pos >= 1 && l->read_pos + 2 < l->buffer_size) {
            const float* x = l->buffer + l->read_pos;
            xm1 = x[-1];
            x0 = x[0];
            x1 = x[1];
            x2 = x[2];
        } else {
            xm1 = revsc_at(l, l->read_pos - 1);
            x0 = l->buffer[l->read_pos];
            x1 = revsc_at(l, l->read_pos + 1);
            x2 = revsc_at(l, l->read_pos + 2);
        }
        float v = ((am1 * xm1 + a0 * x0 + a1 * x1 + a2 * x2) * f + x0) * feedback;

        /* Advanced before a new segment can start, so that revsc_next_segment measures the delay
           the next frame will see. */
        l->read_frac += l->read_step;

        /* One-pole low-pass: the new state is (1 - damping) * v + damping * old state. It is both
           this line's output and its share of the next junction sum. */
        v = (l->lp_state - v) * damping + v;
        l->lp_state = v;
        if (n & 1) right += v;
        else left += v;

        if (l->segment_left-- <= 1) revsc_next_segment(p, l, n);
    }
    *out1 = 0.35f * left;
    *out2 = 0.35f * right;
    sp_silence_nonfinite(out1);
    sp_silence_nonfinite(out2);
    return 1;
}

#if defined(SP_SIMD_AVX2)
/* The eight lines as the lanes of one vector, frame by frame, each lane with the one-frame
   path's arithmetic; the sums across lines are formed in the same order. */
static SP_AVX2 void revsc_block_avx2(sp_revsc* p, float feedback, const float* in1, const float* in2, float* out1,
                                     float* out2, int n)
{
    float* buf[8];
    int32_t sizes[8], writes[8], reads[8], fracs[8], steps[8], segments[8];
    float lp[8] __attribute__((aligned(32)));
    /* Positions live in local arrays and vectors during the block, so the struct's copies are
       stale until they are written back. */
    for (int m = 0; m < 8; ++m) {
        const sp_revsc_line* l = &p->lines[m];
        buf[m] = l->buffer;
        sizes[m] = l->buffer_size;
        writes[m] = l->write_pos;
        reads[m] = l->read_pos;
        fracs[m] = l->read_frac;
        steps[m] = l->read_step;
        segments[m] = l->segment_left;
        lp[m] = l->lp_state;
    }
    const __m256i size = _mm256_loadu_si256((const __m256i*)sizes);
    const __m256i sizeLess1 = _mm256_sub_epi32(size, _mm256_set1_epi32(1));
    __m256i write = _mm256_loadu_si256((const __m256i*)writes);
    __m256i read = _mm256_loadu_si256((const __m256i*)reads);
    __m256i frac = _mm256_loadu_si256((const __m256i*)fracs);
    __m256i step = _mm256_loadu_si256((const __m256i*)steps);
    __m256i segment = _mm256_loadu_si256((const __m256i*)segments);
    __m256 state = _mm256_load_ps(lp);
    const __m256i fracLess1 = _mm256_set1_epi32(REVSC_FRAC_ONE - 1);
    const __m256i fracMask = _mm256_set1_epi32(REVSC_FRAC_MASK);
    const __m256i oneI = _mm256_set1_epi32(1), twoI = _mm256_set1_epi32(2), zeroI = _mm256_setzero_si256();
    const __m256 fracScale = _mm256_set1_ps(1.0f / (float)REVSC_FRAC_ONE);
    const __m256 one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f), sixth = _mm256_set1_ps(1.0f / 6.0f);
    const __m256 three = _mm256_set1_ps(3.0f);
    const __m256 damping = _mm256_set1_ps(p->damping_coef), gain = _mm256_set1_ps(feedback);
    float wv[8] __attribute__((aligned(32)));
    int32_t at[8] __attribute__((aligned(32)));
    for (int k = 0; k < n; ++k) {
        float j = 0.0f;
        for (int m = 0; m < 8; ++m) j += lp[m];
        j *= 0.25f;
        const float x1 = in1[k], x2 = in2[k];
        const __m256 in = _mm256_setr_ps(x1, x2, x1, x2, x1, x2, x1, x2);
        _mm256_store_ps(wv, _mm256_sub_ps(_mm256_add_ps(_mm256_set1_ps(j), in), state));
        _mm256_store_si256((__m256i*)at, write);
        for (int m = 0; m < 8; ++m) buf[m][at[m]] = wv[m];
        write = _mm256_add_epi32(write, oneI);
        /* The mask zeroes a lane that has reached its size, so 2539 in a line of 2539 becomes 0. */
        write = _mm256_and_si256(_mm256_cmpgt_epi32(size, write), write);

        /* AVX2 has no integer greater-or-equal, hence the comparison with one less than the limit. */
        const __m256i carry = _mm256_cmpgt_epi32(frac, fracLess1);
        read = _mm256_add_epi32(read, _mm256_and_si256(carry, _mm256_srai_epi32(frac, REVSC_FRAC_BITS)));
        frac = _mm256_blendv_epi8(frac, _mm256_and_si256(frac, fracMask), carry);
        read = _mm256_sub_epi32(read, _mm256_and_si256(_mm256_cmpgt_epi32(read, sizeLess1), size));

        const __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(frac), fracScale);
        const __m256 a2 = _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(f, f), one), sixth);
        __m256 a1 = _mm256_mul_ps(_mm256_add_ps(f, one), half);
        const __m256 am1 = _mm256_sub_ps(_mm256_sub_ps(a1, one), a2);
        const __m256 a0 = _mm256_sub_ps(_mm256_mul_ps(three, a2), f);
        a1 = _mm256_sub_ps(a1, _mm256_mul_ps(three, a2));

        _mm256_store_si256((__m256i*)at, read);
        const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(read, zeroI),
                                                _mm256_cmpgt_epi32(size, _mm256_add_epi32(read, twoI)));
        __m128 r[8];
        /* The plain loads need all eight lanes clear of the ring's ends; otherwise each lane is
           tested alone, since a load across an end would pick up a neighbouring line's samples. */
        if (_mm256_movemask_epi8(inside) == -1) {
            for (int m = 0; m < 8; ++m) r[m] = _mm_loadu_ps(buf[m] + at[m] - 1);
        } else {
            for (int m = 0; m < 8; ++m) {
                const sp_revsc_line* l = &p->lines[m];
                const int i = at[m];
                if (i >= 1 && i + 2 < sizes[m]) r[m] = _mm_loadu_ps(buf[m] + i - 1);
                else r[m] = _mm_setr_ps(revsc_at(l, i - 1), buf[m][i], revsc_at(l, i + 1), revsc_at(l, i + 2));
            }
        }
        const __m256 q0 = _mm256_insertf128_ps(_mm256_castps128_ps256(r[0]), r[4], 1);
        const __m256 q1 = _mm256_insertf128_ps(_mm256_castps128_ps256(r[1]), r[5], 1);
        const __m256 q2 = _mm256_insertf128_ps(_mm256_castps128_ps256(r[2]), r[6], 1);
        const __m256 q3 = _mm256_insertf128_ps(_mm256_castps128_ps256(r[3]), r[7], 1);
        const __m256 t0 = _mm256_unpacklo_ps(q0, q1), t1 = _mm256_unpackhi_ps(q0, q1);
        const __m256 t2 = _mm256_unpacklo_ps(q2, q3), t3 = _mm256_unpackhi_ps(q2, q3);
        const __m256 xm1 = _mm256_shuffle_ps(t0, t2, 0x44), x0 = _mm256_shuffle_ps(t0, t2, 0xEE);
        const __m256 xp1 = _mm256_shuffle_ps(t1, t3, 0x44), xp2 = _mm256_shuffle_ps(t1, t3, 0xEE);

        const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(am1, xm1), _mm256_mul_ps(a0, x0)),
                                                       _mm256_mul_ps(a1, xp1)),
                                         _mm256_mul_ps(a2, xp2));
        __m256 v = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(sum, f), x0), gain);
        frac = _mm256_add_epi32(frac, step);
        v = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(state, v), damping), v);
        state = v;
        _mm256_store_ps(lp, v);

        float left = 0.0f, right = 0.0f;
        left += lp[0];
        right += lp[1];
        left += lp[2];
        right += lp[3];
        left += lp[4];
        right += lp[5];
        left += lp[6];
        right += lp[7];
        out1[k] = 0.35f * left;
        out2[k] = 0.35f * right;
        sp_silence_nonfinite(out1 + k);
        sp_silence_nonfinite(out2 + k);

        segment = _mm256_sub_epi32(segment, oneI);
        /* True when some lane has counted down to 0. Only those lines get their positions stored,
           which revsc_next_segment reads from the struct, and then their new length and step are
           loaded back. The steps array needs no store first, as steps change nowhere else in the
           loop. */
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(oneI, segment)) != 0) {
            _mm256_storeu_si256((__m256i*)writes, write);
            _mm256_storeu_si256((__m256i*)reads, read);
            _mm256_storeu_si256((__m256i*)fracs, frac);
            _mm256_storeu_si256((__m256i*)segments, segment);
            for (int m = 0; m < 8; ++m) {
                if (segments[m] > 0) continue;
                sp_revsc_line* l = &p->lines[m];
                l->write_pos = writes[m];
                l->read_pos = reads[m];
                l->read_frac = fracs[m];
                revsc_next_segment(p, l, m);
                segments[m] = l->segment_left;
                steps[m] = l->read_step;
            }
            segment = _mm256_loadu_si256((const __m256i*)segments);
            step = _mm256_loadu_si256((const __m256i*)steps);
        }
    }
    _mm256_storeu_si256((__m256i*)writes, write);
    _mm256_storeu_si256((__m256i*)reads, read);
    _mm256_storeu_si256((__m256i*)fracs, frac);
    _mm256_storeu_si256((__m256i*)segments, segment);
    /* read_step is absent here because revsc_next_segment has already stored it in the line. */
    for (int m = 0; m < 8; ++m) {
        sp_revsc_line* l = &p->lines[m];
        l->write_pos = writes[m];
        l->read_pos = reads[m];
        l->read_frac = fracs[m];
        l->segment_left = segments[m];
        l->lp_state = lp[m];
    }
}
#endif

int sp_revsc_compute_block(sp_data* sp, sp_revsc* p, const float* in1, const float* in2, float* out1, float* out2,
                           int n)
{
    if (p->ready <= 0) return 0;
#if defined(SP_SIMD_AVX2)
    if (n > 0 && sp_simd_avx2()) {
        revsc_block_avx2(p, revsc_controls(p), in1, in2, out1, out2, n);
        return 1;
    }
#endif
    for (int i = 0; i < n; ++i) {
        /* Copies of both inputs, so either output may share a buffer with either input. */
        float left = in1[i], right = in2[i];
        sp_revsc_compute(sp, p, &left, &right, out1 + i, out2 + i);
    }
    return 1;
}

/*
 * Synthesizes a voice by sending a glottal pulse train with breath noise through a chain of tube
 * sections that has a nose branch. Sound is made a block at a time: the tube shape moves towards
 * its targets, the reflections are formed from it, then each sample drives two tract steps.
 * sp_voc_compute hands out the buffered samples and renders again whenever the counter is back at
 * 0. The setters only store goals, which are taken up at a block's start or, for the pulse, at the
 * start of a glottal period. The wrapper maps a few simple controls onto those setters. Create
 * must be followed by init before the first compute.
 */
#include "Tonewright/Native/DSP/sp_voc.h"
#include "Tonewright/Native/DSP/sp_finite.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#define VOC_PI 3.14159265358979323846
/* Largest target diameter taken up; the model's own shapes stay below 3.5. */
#define VOC_MAX_DIAMETER 5.0f
#define VOC_MAX_VELUM 1.9f

/* The zeroed record cannot run yet: its t and kept_freq are divisors, and sp_voc_init gives them
   their values. */
int sp_voc_create(sp_voc** p)
{
    *p = (sp_voc*)calloc(1, sizeof(sp_voc));
    return 1;
}

int sp_voc_destroy(sp_voc** p)
{
    free(*p);
    *p = NULL;
    return 1;
}

/* The frequency and tenseness the glottis uses: a value that is not finite keeps the last usable
   one; the frequency stays within (0, sr / 2], the tenseness within 0 ... 1. */
static void voc_take_controls(sp_voc* p)
{
    float f = p->freq;
    float tn = p->tenseness;
    /* The period length is 1 / kept_freq, so zero and negative values must not get through. At
       44100 samples a second the upper limit is 22050. */
    if (isfinite(f) && f > 0) {
        const float nyquist = 0.5f / p->t;
        p->kept_freq = f > nyquist ? nyquist : f;
    }
    if (isfinite(tn)) p->kept_tenseness = tn < 0 ? 0 : (tn > 1 ? 1 : tn);
}

/* Derives the constants of one glottal pulse, with time measured as a fraction of the period. It
   runs at init and at each period's start, so a pulse never changes shape midway. */
static void voc_setup_waveform(sp_voc* p)
{
    float Rd, Ra, Rk, Rg, Tp, Te, epsilon, shift, delta, rhs, lower, upper, omega, s, y, alpha, e0;

    voc_take_controls(p);
    p->rd = 3 * (1 - p->kept_tenseness);
    p->period_length = 1 / p->kept_freq;

    Rd = p->rd;
    /* Tenseness 1 gives 0 and is raised to 0.5; tenseness 0 gives 3 and is lowered to 2.7. The
       formulas below use only the limited value. */
    if (Rd < 0.5f) Rd = 0.5f;
    if (Rd > 2.7f) Rd = 2.7f;

    Ra = (float)(-0.01 + 0.048 * (double)Rd);
    Rk = (float)(0.224 + 0.118 * (double)Rd);
    Rg = (float)(((double)Rk / 4) * (0.5 + 1.2 * (double)Rk) / (0.11 * (double)Rd - (double)Ra * (0.5 + 1.2 * (double)Rk)));

    /* Tp is where the pulse's sine crosses zero and Te where the return phase begins. Tenseness
       0.6 gives Rd 1.2, Tp about 0.51 and Te about 0.69. */
    Tp = 1 / (2 * Rg);
    Te = Tp + Tp * Rk;
    epsilon = 1 / Ra;
    /* Chosen so that the return phase starts at -1 at Te and comes back to exactly 0 at the
       period's end. */
    shift = (float)exp(-epsilon * (1 - Te));
    delta = 1 - shift;

    /* rhs is the area under the return phase. Taking off a triangle for Tp ... Te gives the whole
       negative area, and upper is the positive area that must balance it. */
    rhs = (Ra * (shift - 1) + (1 - Te) * shift) / delta;
    lower = rhs - (Te - Tp) / 2;
    upper = -lower;

    omega = (float)(VOC_PI / Tp);
    s = (float)sin(omega * Te);
    /* Solves for the growth rate that gives the positive lobe, estimated as a half sine with its
       height taken at Tp / 2, the area upper. s is negative because Te lies past Tp, so y comes
       out positive for the logarithm. */
    y = (float)(-VOC_PI * s * upper / (2 * Tp));
    alpha = (float)log(y) / (Tp / 2 - Te);
    /* Scales the open phase to reach -1 at Te, where the return phase takes over without a jump. */
    e0 = (float)(-1 / (s * exp(alpha * Te)));

    p->alpha = alpha;
    p->e0 = e0;
    p->epsilon = epsilon;
    p->shift = shift;
    p->delta = delta;
    p->te = Te;
    p->omega = omega;
}

static float voc_glottis_sample(sp_data* sp, sp_voc* p, float breath)
{
    float x, flow, noise;
    p->period_time += p->t;
    if (p->period_time > p->period_length) {
        /* Subtracting the period instead of zeroing the time keeps the fraction of a sample by
           which it was overrun, so the pitch stays accurate. */
        p->period_time -= p->period_length;
        voc_setup_waveform(p);
        /* after a jump from a long period to a short one */
        if (p->period_time > p->period_length) p->period_time = fmodf(p->period_time, p->period_length);
    }
    x = p->period_time / p->period_length;
    if (x > p->te)
        flow = (float)((p->shift - exp(-p->epsilon * (x - p->te))) / p->delta);
    else
        flow = (float)(p->e0 * exp(p->alpha * x) * sin(p->omega * x));
    /* Maps 0 ... 2^31 onto -1 ... 1. At tenseness 0.6 breath is about 0.225, so the noise added
       below peaks near 0.0135. */
    noise = 2.0f * ((float)sp_rand(sp) * (1.0f / 2147483648.0f)) - 1.0f;
    return flow + (breath * 0.3f * noise) * 0.2f;
}

/* Moves the last block's coefficients to the current set and forms the next set from the new
   diameters. Areas 0.36 and 1.21, for instance, give (0.36 - 1.21) / 1.57, about -0.54. */
static void voc_calculate_reflections(sp_voc* p)
{
    int i;
    const int j = p->nose_section;
    float sum;
    for (i = 0; i < SP_VOC_SECTIONS; i++) p->area[i] = p->diameter[i] * p->diameter[i];
    for (i = 1; i < SP_VOC_SECTIONS; i++) {
        p->reflection[i] = p->next_reflection[i];
        if (p->area[i] == 0)
            /* no junction inside a closed run: a reflection there would feed on itself */
            p->next_reflection[i] = p->area[i - 1] == 0 ? 0.0f : 0.999f;
        else
            p->next_reflection[i] = (p->area[i - 1] - p->area[i]) / (p->area[i - 1] + p->area[i]);
    }
    p->junction_left = p->next_junction_left;
    p->junction_right = p->next_junction_right;
    p->junction_nose = p->next_junction_nose;
    /* With both mouth areas at 2.25 and the nose shut, sum is 4.5: left and right become 0 and
       pass waves on unchanged, while the nose gets -1. */
    sum = p->area[j] + p->area[j + 1] + p->nose_area[0];
    if (sum > 0) {
        p->next_junction_left = (2 * p->area[j] - sum) / sum;
        p->next_junction_right = (2 * p->area[j + 1] - sum) / sum;
        p->next_junction_nose = (2 * p->nose_area[0] - sum) / sum;
    } else {
        /* all three branches shut: every wave reflects */
        p->next_junction_left = p->next_junction_right = p->next_junction_nose = -1;
    }
}

/* Takes one step of limited size and stops at the target rather than passing it. */
static float voc_move_towards(float current, float target, float up, float down)
{
    if (current < target) return fminf(current + up, target);
    return fmaxf(current - down, target);
}

/* Queues a short burst at a section where a closure has just opened. When the whole pool is in use
   the burst is dropped. */
static void voc_add_transient(sp_voc* p, int position)
{
    sp_voc_transient* tr = NULL;
    int i;
    if (p->size >= SP_VOC_TRANSIENTS) return;
    /* next_free remembers only the slot released last; other free slots are found by the scan. */
    if (p->next_free >= 0) {
        tr = &p->pool[p->next_free];
        p->next_free = -1;
    } else {
        for (i = 0; i < SP_VOC_TRANSIENTS; i++) {
            if (p->pool[i].free) {
                tr = &p->pool[i];
                break;
            }
        }
    }
    if (tr == NULL) return;
    tr->free = 0;
    tr->position = position;
    tr->age = 0;
    tr->life = 0.2f;
    tr->strength = 0.3f;
    /* The strength halves every 1/200 s, so after the life of 0.2 s it has fallen by a factor of
       2^40. */
    tr->decay_exponent = 200;
    tr->next = p->root;
    p->root = tr;
    p->size++;
}

/* Moves the real diameters one block's step towards their targets and notices closures. It must
   run before voc_calculate_reflections, which reads the diameters and nose_area[0] it leaves. */
static void voc_reshape(sp_voc* p)
{
    const float amount = p->block_seconds * p->move_rate;
    int new_obstruction = -1;
    int i;
    float velum = p->velum_goal;

    for (i = 0; i < SP_VOC_SECTIONS; i++) {
        float slow, target = p->target_diameter[i];
        /* Tested before the section moves, so it sees the shape the last block used. With several
           closed sections the highest index is kept. */
        if ((double)p->diameter[i] < 0.001) new_obstruction = i;
        if (i < p->nose_section)
            slow = 0.6f;
        else if (i >= p->tip_section)
            slow = 1.0f;
        else
            slow = 0.6f + 0.4f * (float)(i - p->nose_section) / (float)(p->tip_section - p->nose_section);
        if (!isfinite(target)) continue;
        if (target < 0) target = 0;
        if (target > VOC_MAX_DIAMETER) target = VOC_MAX_DIAMETER;
        p->diameter[i] = voc_move_towards(p->diameter[i], target, slow * amount, 2 * amount);
    }

    /* A closure found last block and gone now is a release. It bursts only while the nose is
       nearly shut, with an area under 0.05. */
    if (p->closed_section >= 0 && new_obstruction < 0 && p->nose_area[0] < 0.05f)
        voc_add_transient(p, p->closed_section);
    p->closed_section = new_obstruction;

    if (isfinite(velum)) p->kept_velum = velum < 0 ? 0 : (velum > VOC_MAX_VELUM ? VOC_MAX_VELUM : velum);
    p->nose_diameter[0] = voc_move_towards(p->nose_diameter[0], p->kept_velum, amount * 0.25f, amount * 0.1f);
    p->nose_area[0] = p->nose_diameter[0] * p->nose_diameter[0];
}

static void voc_run_transients(sp_voc* p)
{
    sp_voc_transient* prev = NULL;
    sp_voc_transient* tr = p->root;
    while (tr != NULL) {
        /* Read ahead, because releasing a transient clears its next. */
        sp_voc_transient* next = tr->next;
        const float a = (float)(tr->strength * pow(2.0, -tr->decay_exponent * tr->age));
        p->right[tr->position] += a / 2;
        p->left[tr->position] += a / 2;
        /* Half a sample, since the tract is stepped twice for each output sample. */
        tr->age += p->tract_t / 2;
        if (tr->life < tr->age) {
            if (prev == NULL)
                p->root = next;
            else
                prev->next = next;
            tr->next = NULL;
            tr->free = 1;
            p->next_free = tr->id;
            p->size--;
        } else {
            prev = tr;
        }
        tr = next;
    }
}

/* Advances all travelling waves by one section. The scattered waves go to separate arrays first,
   so no junction reads a neighbour that has already moved. */
static void voc_tract_step(sp_voc* p, float g, float lambda)
{
    int i;
    const int j = p->nose_section;
    float kl, kr, kn;

    voc_run_transients(p);

    p->scatter_right[0] = p->left[0] * p->glottis_coefficient + g;
    p->scatter_left[SP_VOC_SECTIONS] = p->right[SP_VOC_SECTIONS - 1] * p->lip_coefficient;
    for (i = 1; i < SP_VOC_SECTIONS; i++) {
        const float k = p->reflection[i] * (1 - lambda) + p->next_reflection[i] * lambda;
        /* The wave w is taken from one direction and given to the other, so the sum is kept: k =
           0.5 with 1 arriving from the left and 0 from the right sends 0.5 each way. */
        const float w = k * (p->right[i - 1] + p->left[i]);
        p->scatter_right[i] = p->right[i - 1] - w;
        p->scatter_left[i] = p->left[i] + w;
    }

    /* The loop above treated section j as a plain two-way junction; these lines replace its values
       with the three-way ones, so they must come after it. */
    kl = p->next_junction_left * (1 - lambda) + p->junction_left * lambda;
    p->scatter_left[j] = kl * p->right[j - 1] + (1 + kl) * (p->nose_left[0] + p->left[j]);
    kr = p->next_junction_right * (1 - lambda) + p->junction_right * lambda;
    p->scatter_right[j] = kr * p->left[j] + (1 + kr) * (p->right[j - 1] + p->nose_left[0]);
    kn = p->next_junction_nose * (1 - lambda) + p->junction_nose * lambda;
    p->nose_scatter_right[0] = kn * p->nose_left[0] + (1 + kn) * (p->left[j] + p->right[j - 1]);

    for (i = 0; i < SP_VOC_SECTIONS; i++) {
        /* A slight loss at every step makes the waves die away. */
        p->right[i] = (float)(p->scatter_right[i] * 0.999);
        p->left[i] = (float)(p->scatter_left[i + 1] * 0.999);
    }
    p->lip_out = p->right[SP_VOC_SECTIONS - 1];

    p->nose_scatter_left[SP_VOC_NOSE] = p->nose_right[SP_VOC_NOSE - 1] * p->lip_coefficient;
    for (i = 1; i < SP_VOC_NOSE; i++) {
        const float w = p->nose_coefficient[i] * (p->nose_right[i - 1] + p->nose_left[i]);
        p->nose_scatter_right[i] = p->nose_right[i - 1] - w;
        p->nose_scatter_left[i] = p->nose_left[i] + w;
    }
    for (i = 0; i < SP_VOC_NOSE; i++) {
        p->nose_right[i] = p->nose_scatter_right[i];
        p->nose_left[i] = p->nose_scatter_left[i + 1];
    }
    p->nose_out = p->nose_right[SP_VOC_NOSE - 1];
}

static void voc_render_block(sp_data* sp, sp_voc* p)
{
    int i;
    /* the noise follows the current tenseness, the waveform the one of its period's start */
    float tenseness = isfinite(p->tenseness) ? p->tenseness : p->kept_tenseness;
    float breath;
    tenseness = tenseness < 0 ? 0 : (tenseness > 1 ? 1 : tenseness);
    /* Full tenseness gives no breath noise, zero tenseness the most. */
    breath = 1.0f - sqrtf(tenseness);
    voc_reshape(p);
    voc_calculate_reflections(p);
    for (i = 0; i < SP_VOC_BLOCK; i++) {
        const float g = voc_glottis_sample(sp, p, breath);
        float first, out;
        voc_tract_step(p, g, (float)i / SP_VOC_BLOCK);
        first = p->lip_out + p->nose_out;
        /* The same glottis sample drives both half steps, and the output takes the sum of their
           lip and nose waves. */
        voc_tract_step(p, g, ((float)i + 0.5f) / SP_VOC_BLOCK);
        out = (first + p->lip_out + p->nose_out) * 0.125f;
        sp_silence_nonfinite(&out);
        p->buffer[i] = out;
    }
}

int sp_voc_init(sp_data* sp, sp_voc* p)
{
    int i;
    const int rate = sp->sampleRate > 0 ? sp->sampleRate : 44100;

    memset(p, 0, sizeof *p);
    p->freq = 140;
    p->tenseness = 0.6f;
    p->t = 1.0f / (float)rate;
    p->period_time = 0;
    p->kept_freq = 140;
    p->kept_tenseness = 0.6f;
    /* Needs t, kept_freq and kept_tenseness from above. */
    voc_setup_waveform(p);

    p->n = SP_VOC_SECTIONS;
    p->nose_sections = SP_VOC_NOSE;
    p->nose_section = 17;
    p->tip_section = 32;
    p->velum_goal = 0.01f;
    p->kept_velum = 0.01f;
    p->glottis_coefficient = 0.75f;
    p->lip_coefficient = -0.85f;
    p->closed_section = -1;
    p->move_rate = 15;
    p->tract_t = 1.0f / (float)rate;
    for (i = 0; i < SP_VOC_SECTIONS; i++) {
        const float d = i < 7 ? 0.6f : (i < 12 ? 1.1f : 1.5f);
        p->diameter[i] = p->rest_diameter[i] = p->target_diameter[i] = p->spare_diameter[i] = d;
    }
    for (i = 0; i < SP_VOC_NOSE; i++) {
        /* d runs from 0 to just under 2: the nose widens from 0.4, is capped at 1.9 around the
           middle and narrows towards 0.5 at the nostrils. */
        const float d = 2 * ((float)i / SP_VOC_NOSE);
        float diameter = d < 1 ? (float)(0.4 + 1.6 * (double)d) : (float)(0.5 + 1.5 * (2.0 - (double)d));
        if (diameter > 1.9f) diameter = 1.9f;
        p->nose_diameter[i] = diameter;
    }

    /* Gives the first block a set of reflections to start from. The nose areas are still zero
       here, so the nose junction starts out shut. */
    voc_calculate_reflections(p);
    for (i = 0; i < SP_VOC_NOSE; i++) p->nose_area[i] = p->nose_diameter[i] * p->nose_diameter[i];
    for (i = 1; i < SP_VOC_NOSE; i++)
        p->nose_coefficient[i] = (p->nose_area[i - 1] - p->nose_area[i]) / (p->nose_area[i - 1] + p->nose_area[i]);
    /* Set after the coefficients, which are formed from the 0.4 opening. The velum's diameter
       reaches the junction through nose_area[0] in voc_reshape. */
    p->nose_diameter[0] = p->velum_goal;

    p->block_seconds = (float)SP_VOC_BLOCK / (float)rate;
    for (i = 0; i < SP_VOC_TRANSIENTS; i++) {
        p->pool[i].free = 1;
        p->pool[i].id = i;
    }
    p->root = NULL;
    p->size = 0;
    p->next_free = -1;
    p->counter = 0;
    return 1;
}

int sp_voc_compute(sp_data* sp, sp_voc* p, float* out)
{
    if (p->counter == 0) voc_render_block(sp, p);
    *out = p->buffer[p->counter];
    p->counter = (p->counter + 1) % SP_VOC_BLOCK;
    return 1;
}

void sp_voc_set_frequency(sp_voc* p, float freq) { p->freq = freq; }

void sp_voc_set_tenseness(sp_voc* p, float tenseness) { p->tenseness = tenseness; }

void sp_voc_set_velum(sp_voc* p, float velum) { p->velum_goal = velum; }

int sp_voc_get_counter(sp_voc* p) { return p->counter; }

/* Writes a cosine-shaped tongue into diameters, which is indexed by section number. With sections
   10 and 32, tongue_at 12 and tongue_size 3.5, section 12 gets 3.0, section 22 gets 1.5 and
   section 32 about 0, a closure. */
void sp_voc_set_diameters(sp_voc* p, int first_section, int end_section, int tip_section, float* diameters,
                          float tongue_at, float tongue_size)
{
    int i;
    const float fixed = 2 + (tongue_size - 2) / 1.5f;
    (void)p;
    /* Equal tip and first sections would divide by zero below; the diameters are then left as they
       were. */
    if (!isfinite(tongue_at) || !isfinite(tongue_size) || tip_section == first_section) return;
    if (first_section < 0) first_section = 0;
    if (end_section > SP_VOC_SECTIONS) end_section = SP_VOC_SECTIONS;
    for (i = first_section; i < end_section; i++) {
        const float x = (float)((double)(tongue_at - (float)i) * 1.1 * VOC_PI / (double)(tip_section - first_section));
        float curve = (float)cos(x) * (1.5f - fixed);
        if (i == first_section - 2 || i == end_section - 1)
            curve *= 0.8f;
        else if (i == first_section || i == end_section - 2)
            curve *= 0.94f;
        diameters[i] = 1.5f - curve;
    }
}

void sp_voc_set_tongue_shape(sp_voc* p, float tongue_at, float tongue_size)
{
    /* Only the targets of sections 10 ... 38 change; voc_reshape then glides the real diameters
       there over the following blocks. */
    sp_voc_set_diameters(p, 10, 39, 32, p->target_diameter, tongue_at, tongue_size);
}

int sp_vocwrapper_create(sp_vocwrapper** p)
{
    *p = (sp_vocwrapper*)calloc(1, sizeof(sp_vocwrapper));
    sp_voc_create(&(*p)->voc);
    return 1;
}

int sp_vocwrapper_destroy(sp_vocwrapper** p)
{
    /* The inner voice goes first, as its pointer lives in the wrapper. */
    sp_voc_destroy(&(*p)->voc);
    free(*p);
    *p = NULL;
    return 1;
}

int sp_vocwrapper_init(sp_data* sp, sp_vocwrapper* p)
{
    /* These reach the voice at the first compute, but its first glottal period still has the 140
       Hz length set by sp_voc_init. */
    p->freq = 160;
    p->tongue_position = 1.0f;
    p->tongue_size = 1.0f;
    p->tenseness = 0.6f;
    p->nasality = 0;
    return sp_voc_init(sp, p->voc);
}

int sp_vocwrapper_compute(sp_data* sp, sp_vocwrapper* p, float* in, float* out)
{
    (void)in;
    /* Shape and velum are read only when a block is rendered, so they are passed on just before
       that. Nasality 0 ... 1 becomes a velum of 0.01 ... 0.81, and position 0 ... 1 becomes
       sections 12 ... 28. */
    if (sp_voc_get_counter(p->voc) == 0) {
        sp_voc_set_velum(p->voc, 0.01f + 0.8f * p->nasality);
        sp_voc_set_tongue_shape(p->voc, 12 + 16.0f * p->tongue_position, p->tongue_size * 3.5f);
    }
    sp_voc_set_frequency(p->voc, p->freq);
    sp_voc_set_tenseness(p->voc, p->tenseness);
    return sp_voc_compute(sp, p->voc, out);
}

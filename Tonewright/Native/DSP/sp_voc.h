/* A physical model of the voice: a glottal source (LF flow model in its Rd form, with breath
   noise) drives a 44-section oral tract with a 28-section nasal branch, a Kelly-Lochbaum
   scattering waveguide. The tract moves towards target diameters; releasing a closure while the
   nose is nearly shut adds a click. Rendering runs in blocks of 512 samples: the first compute of
   a block renders it whole, the next 511 only read it. */
#ifndef TW_SP_VOC_H
#define TW_SP_VOC_H

#include "Tonewright/Native/DSP/sp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { SP_VOC_BLOCK = 512, SP_VOC_SECTIONS = 44, SP_VOC_NOSE = 28, SP_VOC_TRANSIENTS = 4 };

typedef struct sp_voc_transient {
    int position;
    float age;
    float life;
    float strength;
    float decay_exponent;
    char free;
    int id;
    struct sp_voc_transient* next;
} sp_voc_transient;

typedef struct sp_voc {
    /* glottis */
    float freq;      /* Hz */
    float tenseness; /* 0 (breathy) ... 1 (tense) */
    float rd;
    float period_length; /* seconds */
    float period_time;
    float alpha, e0, epsilon, shift, delta, te, omega;
    float t; /* 1 / sample rate */

    /* tract */
    int n;
    float diameter[SP_VOC_SECTIONS];
    float rest_diameter[SP_VOC_SECTIONS];
    float target_diameter[SP_VOC_SECTIONS];
    float spare_diameter[SP_VOC_SECTIONS];
    float right[SP_VOC_SECTIONS];
    float left[SP_VOC_SECTIONS];
    float reflection[SP_VOC_SECTIONS + 1];
    float next_reflection[SP_VOC_SECTIONS + 1];
    float scatter_left[SP_VOC_SECTIONS + 1];
    float scatter_right[SP_VOC_SECTIONS + 1];
    float area[SP_VOC_SECTIONS];
    int nose_sections;
    int nose_section;
    int tip_section;
    float nose_left[SP_VOC_NOSE];
    float nose_right[SP_VOC_NOSE];
    float nose_scatter_left[SP_VOC_NOSE + 1];
    float nose_scatter_right[SP_VOC_NOSE + 1];
    float nose_coefficient[SP_VOC_NOSE + 1];
    float nose_diameter[SP_VOC_NOSE];
    float nose_area[SP_VOC_NOSE];
    float junction_left, junction_right, junction_nose;
    float next_junction_left, next_junction_right, next_junction_nose;
    float velum_goal;
    float glottis_coefficient;
    float lip_coefficient;
    int closed_section; /* -1: none */
    float move_rate;
    float lip_out, nose_out;
    float block_seconds;
    sp_voc_transient pool[SP_VOC_TRANSIENTS];
    sp_voc_transient* root; /* first active transient */
    int size;               /* active transients */
    int next_free;          /* -1: unset */
    float tract_t;

    float buffer[SP_VOC_BLOCK];
    int counter; /* position in buffer; 0: the next compute renders a block */

    /* last usable controls, kept when a control is set to a value that is not finite */
    float kept_freq;
    float kept_tenseness;
    float kept_velum;
} sp_voc;

int sp_voc_create(sp_voc** p);
int sp_voc_destroy(sp_voc** p);
int sp_voc_init(sp_data* sp, sp_voc* p);
int sp_voc_compute(sp_data* sp, sp_voc* p, float* out);

void sp_voc_set_frequency(sp_voc* p, float freq);
void sp_voc_set_tenseness(sp_voc* p, float tenseness);
void sp_voc_set_velum(sp_voc* p, float velum);
int sp_voc_get_counter(sp_voc* p);
/* Writes a tongue shape into diameters[first_section ... end_section - 1]. */
void sp_voc_set_diameters(sp_voc* p, int first_section, int end_section, int tip_section, float* diameters,
                          float tongue_at, float tongue_size);
/* The tongue shape over the target diameters, sections 10-38. */
void sp_voc_set_tongue_shape(sp_voc* p, float tongue_at, float tongue_size);

/* Five plain controls in front of the voice, taken up at its block boundaries (frequency and
   tenseness at each glottal period). */
typedef struct sp_vocwrapper {
    float freq;            /* Hz, 160 */
    float tongue_position; /* 0 ... 1, 1 */
    float tongue_size;     /* 0 ... 1, 1 */
    float tenseness;       /* 0 ... 1, 0.6 */
    float nasality;        /* 0 ... 1, 0 */
    sp_voc* voc;           /* owned */
} sp_vocwrapper;

int sp_vocwrapper_create(sp_vocwrapper** p);
int sp_vocwrapper_destroy(sp_vocwrapper** p);
int sp_vocwrapper_init(sp_data* sp, sp_vocwrapper* p);
int sp_vocwrapper_compute(sp_data* sp, sp_vocwrapper* p, float* in, float* out);

#ifdef __cplusplus
}
#endif

#endif

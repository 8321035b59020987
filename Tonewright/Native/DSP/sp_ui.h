/* The user-interface record through which generated modules declare their control cells. */
#ifndef TW_SP_UI_H
#define TW_SP_UI_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sp_ui {
    void* user; /* the module's public record */
    /* A continuous control: label, its cell, and the declared default, minimum, maximum, step. */
    void (*addSlider)(void* user, const char* label, float* cell, float init, float min, float max,
                      float step);
    /* An on/off control. */
    void (*addCheckButton)(void* user, const char* label, float* cell);
} sp_ui;

/* The record every generated module's init uses: each declared cell is appended to the public
   record's args (an array of float pointers after an int count, see sp_ui_cells). */
typedef struct sp_ui_cells {
    int* count;
    float** args;
    int capacity;
} sp_ui_cells;

/* An sp_ui that appends every declared cell to cells->args and increments *cells->count. */
sp_ui sp_ui_collector(sp_ui_cells* cells);

#ifdef __cplusplus
}
#endif

#endif

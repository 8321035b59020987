/*
 * Gathers the cells a module declares, sliders and buttons alike, into one pointer array in
 * declaration order; labels and ranges are dropped.
 */
#include "Tonewright/Native/DSP/sp_ui.h"

static void append_cell(void* user, float* cell)
{
    sp_ui_cells* cells = (sp_ui_cells*)user;
    /* A cell past capacity is not stored but still counted: six declarations into four places,
       counted from 0, leave 6. */
    if (*cells->count < cells->capacity) cells->args[*cells->count] = cell;
    ++*cells->count;
}

static void add_slider(void* user, const char* label, float* cell, float init, float min, float max,
                       float step)
{
    (void)label;
    (void)init;
    (void)min;
    (void)max;
    (void)step;
    append_cell(user, cell);
}

static void add_check_button(void* user, const char* label, float* cell)
{
    (void)label;
    append_cell(user, cell);
}

sp_ui sp_ui_collector(sp_ui_cells* cells)
{
    sp_ui ui;
    ui.user = cells;
    ui.addSlider = add_slider;
    ui.addCheckButton = add_check_button;
    return ui;
}

/* Words that pull in program text, run sub-programs, write the program back out and call
   functions registered by a host or loaded from shared libraries. */
#include "Tonewright/Native/Quill/quill_words.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "Tonewright/Native/DSP/sp_time.h"

/* Whether one more level of included text would be deeper than QUILL_MAX_DEPTH (a file that
   includes itself would otherwise exhaust the stack); says so when it would. */
static int too_deep(quillvm_data* vm, const char* word, const char* source)
{
    /* The level is compared before it is raised, so a call made at a depth of QUILL_MAX_DEPTH is
       refused, while one made a level above that may still go in. */
    if (vm->depth < QUILL_MAX_DEPTH) return 0;
    quillvm_print(vm, "%s: '%s' nests included texts deeper than %d levels\n", word, source, QUILL_MAX_DEPTH);
    return 1;
}

/* Enters one more level of included text, or fails when that would be too deep. */
static int enter(quillvm_data* vm, const char* word, const char* source)
{
    if (too_deep(vm, word, source)) return QUILL_NOT_OK;
    /* A caller that gets QUILL_OK owes one vm->depth-- on whichever way it leaves, a failed fopen
       included. After a failure here the depth is unchanged and must not be lowered. */
    vm->depth++;
    return QUILL_OK;
}

/* ---- load, eval, writecode ---- */

/* A word taking one string: in create appends its pipe and pops the string into *text (or
   prints `missing` and fails); init pops the string; compute and destroy do nothing. *text is
   set only in a create that got its string. */
static int one_string_word(quill_value_stack* s, quillvm_data* vm, uint32_t type, const char* missing, const char** text)
{
    *text = NULL;
    /* Strings come off the stack at create and init; the compute passes in these words pop numbers
       alone, so a word that takes just a string has nothing to do there. */
    if (vm->mode == QUILL_INIT) quill_stack_pop_string(s);
    if (vm->mode != QUILL_CREATE) return QUILL_OK;
    /* The pipe joins the program before the argument is checked, so a failed check still leaves it
       there, with NULL as its state and so nothing to release. */
    if (quill_word_append(vm, type, NULL) == NULL) return QUILL_NOT_OK;
    if (quill_word_args(vm, s, "s", missing, QUILL_ARGS_KEEP) != QUILL_OK) return QUILL_NOT_OK;
    *text = quill_stack_pop_string(s);
    return QUILL_OK;
}

/* Reads another file's words into vm->tmp while the program is being created. Its own pipe keeps
   no state, and at init it just drops the file name. */
int quill_load(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    const char* file;
    const int status = one_string_word(s, vm, QUILL_TYPE(load), "Not enough arguments for load.\n", &file);
    /* NULL stands for two cases, a later pass (status is QUILL_OK) and a create that failed
       (QUILL_NOT_OK); status already tells them apart for the caller. */
    if (file == NULL) return status;
    if (enter(vm, "load", file) != QUILL_OK) return QUILL_NOT_OK;
    FILE* fp = fopen(file, "r");
    if (fp == NULL) {
        vm->depth--;
        quillvm_print(vm, "There was an issue opening the file \"%s\"\n", file);
        return QUILL_NOT_OK;
    }
    /* The new file takes the place of vm->fp while plumbing_parse runs, and the outer one is put
       back so that the text holding the load word can be read on. As kept is a local, a load
       inside a loaded file restores its own caller's file. */
    FILE* const kept = vm->fp;
    vm->fp = fp;
    const int parsed = plumbing_parse(vm, vm->tmp);
    vm->fp = kept;
    fclose(fp);
    /* The level is given back whatever the parse returned, and that status is handed on, so an
       error in the loaded text becomes an error of load. */
    vm->depth--;
    return parsed;
}

/* Works as quill_load does, but the popped string is itself the program text; vm->fp stays as it
   is because the parser is handed the text directly. */
int quill_eval(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    const char* text;
    const int status = one_string_word(s, vm, QUILL_TYPE(eval), "Not enough arguments for eval.\n", &text);
    if (text == NULL) return status;
    if (enter(vm, "eval", text) != QUILL_OK) return QUILL_NOT_OK;
    const int parsed = plumbing_parse_string(vm, vm->tmp, text);
    vm->depth--;
    return parsed;
}

/* The writing happens at create, so the file gets what vm->pipes holds at that moment; later
   passes do not touch the file. */
int quill_writecode(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    const char* file;
    const int status = one_string_word(s, vm, QUILL_TYPE(writecode), "writecode: not enough arguments\n", &file);
    if (file == NULL) return status;
    /* Mode "w" empties an existing file, so its old contents are gone as soon as the open
       succeeds. */
    FILE* fp = fopen(file, "w");
    if (fp == NULL) {
        quillvm_print(vm, "There was a problem opening %s", file);
        return QUILL_NOT_OK;
    }
    plumbing_write_code(vm, vm->pipes, fp);
    fclose(fp);
    return QUILL_OK;
}

/* ---- render: a sub-program with its own table map ---- */

typedef struct quill_render_record {
    quillvm_pipe_list list;
    /* Held inside the record, so it lives exactly as long as the record, and tables made by the
       sub-program stay apart from those of the outer program. */
    quillvm_ftentry map[QUILL_BUCKETS];
} quill_render_record;

/* Runs one pass of the record's program over its own table map. */
static void render_pass(quillvm_data* vm, quill_render_record* r, int mode)
{
    /* Words find tables through vm->ftmap, so the private map must be in place for the whole pass
       and the outer one put back before returning. A render inside a render nests correctly
       because each call keeps its caller's map in a local. */
    quillvm_ftentry* const kept = vm->ftmap;
    vm->ftmap = r->map;
    plumbing_compute(vm, &r->list, mode);
    /* The order matters: the destroy pass above lets the words release their state, then the pipes
       go, then the tables. quillvm_ftmap_destroy works on the map vm->ftmap points to, so it has
       to run before the outer map returns. */
    if (mode == QUILL_DESTROY) {
        plumbing_destroy(&r->list);
        quillvm_ftmap_destroy(vm);
    }
    vm->ftmap = kept;
}

int quill_render(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    quill_render_record* r;
    switch (vm->mode) {
    case QUILL_CREATE: {
        r = (quill_render_record*)calloc(1, sizeof *r);
        if (r == NULL) {
            quillvm_print(vm, "Memory error\n");
            return QUILL_NOT_OK;
        }
        plumbing_init(&r->list);
        {
            /* quillvm_ftmap_init takes no map of its own and sets up the one in vm->ftmap, hence
               the short swap around the call. */
            quillvm_ftentry* const kept = vm->ftmap;
            vm->ftmap = r->map;
            quillvm_ftmap_init(vm);
            vm->ftmap = kept;
        }
        /* Once appended, the record belongs to the pipe. It is freed here just when the append
           fails; the later error returns leave it for the destroy pass. */
        if (quill_word_append(vm, QUILL_TYPE(render), r) == NULL) {
            free(r);
            return QUILL_NOT_OK;
        }
        if (quill_word_args(vm, s, "s", "Not enough arguments for render.\n", QUILL_ARGS_KEEP) != QUILL_OK)
            return QUILL_NOT_OK;
        const char* file = quill_stack_pop_string(s);
        if (enter(vm, "render", file) != QUILL_OK) return QUILL_NOT_OK;
        FILE* fp = fopen(file, "r");
        if (fp == NULL) {
            vm->depth--;
            quillvm_print(vm, "There was an issue opening the file \"%s\"\n", file);
            return QUILL_NOT_OK;
        }
        /* Both the input and the table map are switched for the parse, because the sub-program's
           words go through create while they are being read, and a table made then must land in
           r->map. Both are put back whether or not the parse succeeded. */
        FILE* const keptFile = vm->fp;
        quillvm_ftentry* const keptMap = vm->ftmap;
        vm->fp = fp;
        vm->ftmap = r->map;
        const int status = plumbing_parse(vm, &r->list);
        fclose(fp);
        vm->fp = keptFile;
        vm->ftmap = keptMap;
        vm->depth--;
        return status;
    }
    case QUILL_INIT:
        r = (quill_render_record*)quill_word_state(vm);
        /* The name comes off before the sub-program runs, as it did at create before the file was
           parsed, so the inner words meet the same stack in both passes. */
        quill_stack_pop_string(s);
        render_pass(vm, r, QUILL_INIT);
        return QUILL_OK;
    case QUILL_COMPUTE:
        /* Nothing is popped or pushed for render itself here; any change to the stack comes from
           the sub-program's words. */
        render_pass(vm, (quill_render_record*)quill_word_state(vm), QUILL_COMPUTE);
        return QUILL_OK;
    case QUILL_DESTROY:
        r = (quill_render_record*)quill_word_state(vm);
        if (r != NULL) {
            render_pass(vm, r, QUILL_DESTROY);
            free(r);
        }
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}

/* ---- gen_quill, gen_eval: a table filled by a private program ---- */

/* Fills a new table, one compute pass per point, from a file (is_file) or a text. */
static int gen_program(quill_value_stack* s, quillvm_data* vm, uint32_t type, const char* word, int is_file)
{
    switch (vm->mode) {
    case QUILL_CREATE: {
        /* The state is NULL because the finished table goes into the table map, so the destroy
           pass has nothing to release. */
        if (quill_word_append(vm, type, NULL) == NULL) return QUILL_NOT_OK;
        /* The arguments are pushed as table name, size, source, and so are popped in the opposite
           order below. */
        if (quill_check_args(s, "sfs") != QUILL_OK) {
            quillvm_print(vm, "Not enough arguments for %s.\n", word);
            return QUILL_NOT_OK;
        }
        const char* source = quill_stack_pop_string(s);
        const float asked = quill_stack_pop_float(s);
        const char* name = quill_stack_pop_string(s);
        /* The range is tested in this negated form so that NaN, for which both comparisons are
           false, is refused as well. */
        if (!(asked >= 1.0f && asked <= (float)QUILL_MAX_TABLE_POINTS)) {
            quillvm_print(vm, "%s: invalid size %g\n", word, (double)asked);
            return QUILL_NOT_OK;
        }
        /* Just a check, without raising vm->depth: the private program runs in a context of its
           own, which is given the next level further down. */
        if (too_deep(vm, word, source)) return QUILL_NOT_OK;
        const uint32_t size = sp_trunc_u32(asked);
        sp_ftbl* ft = NULL;
        /* The two creators report success differently: sp_ftbl_create with 1, sp_create below with
           0. */
        if (sp_ftbl_create(vm->sp, &ft, size) != 1 || ft == NULL) {
            quillvm_print(vm, "Memory error\n");
            return QUILL_NOT_OK;
        }
        /* A table that was added is left to the map, even if a later step fails; it is destroyed
           here just when the add does not succeed. */
        if (quillvm_ftmap_add(vm, name, ft) != QUILL_OK) {
            sp_ftbl_destroy(&ft);
            return QUILL_NOT_OK;
        }
        quillvm_data* sub = (quillvm_data*)calloc(1, sizeof *sub);
        sp_data* sp = NULL;
        if (sub == NULL || sp_create(&sp) != 0 || sp == NULL) {
            free(sub);
            quillvm_print(vm, "Memory error\n");
            return QUILL_NOT_OK;
        }
        quillvm_init(sub);
        if (quillvm_register(sub) != QUILL_OK) {
            sp_destroy(&sp);
            free(sub);
            quillvm_print(vm, "Memory error\n");
            return QUILL_NOT_OK;
        }
        /* The private program reports through the outer log, so its messages appear in the same
           place as those of the outer program. */
        quillvm_set_log(sub, vm->log.write, vm->log.ud);
        sp->sampleRate = vm->sp != NULL ? vm->sp->sampleRate : sp->sampleRate;
        /* Random words in the private program draw from this sp, started from the outer seed, so
           filling a table does not advance the outer program's random sequence. */
        sp_srand(sp, vm->seed);
        /* The table's size becomes the private program's length, so for a size of 4096 the word
           durs gives 4096 there, and pos runs across the table. */
        sp->length = size;
        sub->sp = sp;
        /* Carries the nesting count into the new context; without it a file that generates a table
           from itself would start again from zero each time and never meet the limit. */
        sub->depth = vm->depth + 1;
        int status = QUILL_NOT_OK;
        if (is_file) {
            if (quillvm_open_file(sub, source) == QUILL_OK) status = quillvm_parse(sub);
        } else {
            status = quillvm_parse_string(sub, source);
        }
        if (status == QUILL_OK) {
            /* One init pass, then one compute pass per point: with a size of 4, four passes fill
               table[0] to table[3], each from the number popped after that pass. */
            quillvm_compute(sub, QUILL_INIT);
            for (uint32_t i = 0; i < size; ++i) {
                quillvm_compute(sub, QUILL_COMPUTE);
                ft->table[i] = quill_stack_pop_float(&sub->quill.stack);
            }
        }
        /* sub still points to sp while it is being cleaned, so sp is destroyed last. */
        quillvm_close_file(sub);
        quillvm_clean(sub);
        free(sub);
        sp_destroy(&sp);
        return QUILL_OK;
    }
    case QUILL_INIT:
        /* The table was filled at create, so later passes just take the arguments off: the three
           of them at init, the size alone at compute. */
        quill_drop_args(s, "sfs");
        return QUILL_OK;
    case QUILL_COMPUTE:
        quill_fast_pop_float(s);
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}

int quill_gen_quill(quill_value_stack* s, void* ud)
{
    return gen_program(s, (quillvm_data*)ud, QUILL_TYPE(gen_quill), "gen_quill", 1);
}

int quill_gen_eval(quill_value_stack* s, void* ud)
{
    return gen_program(s, (quillvm_data*)ud, QUILL_TYPE(gen_eval), "gen_eval", 0);
}

/* ---- plug-in functions: fl, fli, fe (f), fc ---- */

typedef quill_plugin_fn (*quill_return_ugen_fn)(void);
typedef int (*quill_return_ugen_multi_fn)(int index, quill_plugin_fn* out);

/* dlsym gives object pointers; POSIX lets them hold functions. */
static quill_return_ugen_fn single_entry(void* symbol)
{
    quill_return_ugen_fn fn;
    /* The pointer's bytes are copied because ISO C defines no conversion between object and
       function pointers. */
    memcpy(&fn, &symbol, sizeof fn);
    return fn;
}

static quill_return_ugen_multi_fn multi_entry(void* symbol)
{
    quill_return_ugen_multi_fn fn;
    memcpy(&fn, &symbol, sizeof fn);
    return fn;
}

/* Opens a library for a loader. A file name not starting with '.' is looked for in the folder
   QUILL_PLUGIN_PATH names, when set; otherwise it is taken as written, a bare name relative to
   the working folder (never searched for in the system's library folders). */
static void* open_library(quillvm_data* vm, const char* name, const char* file, int flags)
{
    char path[512];
    const char* folder = getenv("QUILL_PLUGIN_PATH");
    int written;
    /* With the folder set to /opt/plug, echo.so becomes /opt/plug/echo.so and ./echo.so stays as
       it is. With no folder, echo.so becomes ./echo.so and lib/echo.so is unchanged. The slash is
       needed because dlopen searches the system's folders for a name without one. */
    if (folder != NULL && file[0] != '.') {
        written = snprintf(path, sizeof path, "%s/%s", folder, file);
    } else {
        written = snprintf(path, sizeof path, "%s%s", strchr(file, '/') != NULL ? "" : "./", file);
    }
    /* snprintf returns the length the whole path needs, so a result of 512 or more means it was
       cut short; 511 bytes and the terminating zero still fit. */
    if (written < 0 || (size_t)written >= sizeof path) {
        quillvm_print(vm, "Error loading %s: %s\n", name, "path longer than 511 bytes");
        return NULL;
    }
    /* Tested ahead of dlopen so that a missing file is reported with its path and the system's
       reason. */
    if (access(path, F_OK) != 0) {
        quillvm_print(vm, "Error loading %s: %s: %s\n", name, path, strerror(errno));
        return NULL;
    }
    void* library = dlopen(path, flags);
    if (library == NULL) {
        /* dlerror clears its message when read, so it is called once and the result kept. */
        const char* reason = dlerror();
        quillvm_print(vm, "Error loading %s: %s\n", name, reason != NULL ? reason : path);
    }
    return library;
}

/* Shared by fl, which takes a name and a file, and fli (multi), which has an index between them to
   choose one of the library's functions. Create loads the library and registers the function under
   the name, where fe and fc look it up; later passes just clear the arguments. */
static int fload(quill_value_stack* s, quillvm_data* vm, uint32_t type, int multi)
{
    const char* const sig = multi ? "sfs" : "ss";
    switch (vm->mode) {
    case QUILL_CREATE: {
        if (quill_word_append(vm, type, NULL) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, sig, "Not enough arguments for fload\n", QUILL_ARGS_RAISE) != QUILL_OK)
            return QUILL_NOT_OK;
        quill_plugin_record* r = (quill_plugin_record*)calloc(1, sizeof *r);
        if (r == NULL) {
            quillvm_print(vm, "Memory error\n");
            return QUILL_NOT_OK;
        }
        r->file = quill_stack_pop_string(s);
        const int index = multi ? (int)sp_trunc_i32(quill_stack_pop_float(s)) : 0;
        r->name = quill_stack_pop_string(s);
        /* RTLD_NOW resolves the library's symbols at once, so an unresolved one fails here and not
           in the middle of a compute pass. RTLD_GLOBAL also offers the symbols of an fl library to
           libraries opened later. */
        r->library = open_library(vm, r->name, r->file, multi ? RTLD_NOW : RTLD_NOW | RTLD_GLOBAL);
        int ok = 0;
        if (r->library != NULL) {
            if (multi) {
                r->multi_entry = dlsym(r->library, "quill_return_ugen_multi");
                if (r->multi_entry == NULL) {
                    quillvm_print(vm, "Error loading %s: %s\n", r->name, "no quill_return_ugen_multi");
                } else if (multi_entry(r->multi_entry)(index, &r->fun) != QUILL_OK || r->fun == NULL) {
                    quillvm_print(vm, "fli: could not load\n");
                } else {
                    ok = 1;
                }
            } else {
                r->entry = dlsym(r->library, "quill_return_ugen");
                if (r->entry == NULL) {
                    quillvm_print(vm, "Error loading %s: %s\n", r->name, "no quill_return_ugen");
                } else if ((r->fun = single_entry(r->entry)()) == NULL) {
                    quillvm_print(vm, "Error loading %s: %s\n", r->name, "no function");
                } else {
                    ok = 1;
                }
            }
        }
        quillvm_ftbl* e;
        /* The name is registered just when a function was obtained. From then on the record
           belongs to the map entry, and kind marks it as a plug-in for quillvm_ftmap_search_kind. */
        if (ok && quillvm_add(vm, r->name, &e) == QUILL_OK) {
            e->ud = r;
            e->kind = QUILL_UD_PLUGIN;
            return QUILL_OK;
        }
        /* The handle is kept in the record, so the library is closed before the record is freed. */
        if (r->library != NULL) dlclose(r->library);
        free(r);
        return QUILL_NOT_OK;
    }
    case QUILL_INIT:
        quill_drop_args(s, sig);
        return QUILL_OK;
    case QUILL_COMPUTE:
        if (multi) quill_fast_pop_float(s);
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}

int quill_fl(quill_value_stack* s, void* ud)
{
    return fload(s, (quillvm_data*)ud, QUILL_TYPE(fl), 0);
}

int quill_fli(quill_value_stack* s, void* ud)
{
    return fload(s, (quillvm_data*)ud, QUILL_TYPE(fli), 1);
}

/* Each occurrence keeps its own copy of the record, so the function's user-data slot is its own. */
int quill_fe(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    quill_plugin_record* r;
    switch (vm->mode) {
    case QUILL_CREATE: {
        r = (quill_plugin_record*)calloc(1, sizeof *r);
        if (r == NULL) {
            quillvm_print(vm, "Memory error\n");
            return QUILL_NOT_OK;
        }
        if (quill_word_append(vm, QUILL_TYPE(fe), r) == NULL) {
            free(r);
            return QUILL_NOT_OK;
        }
        if (quill_word_args(vm, s, "s", "Not enough arguments for fexec\n", QUILL_ARGS_RAISE) != QUILL_OK)
            return QUILL_NOT_OK;
        const char* name = quill_stack_pop_string(s);
        void* found;
        /* On a failed lookup fun keeps the NULL it got from calloc, which is why the later passes
           test it before calling. */
        if (quillvm_ftmap_search_kind(vm, name, QUILL_UD_PLUGIN, &found) != QUILL_OK) {
            s->error++;
            return QUILL_NOT_OK;
        }
        const quill_plugin_record* registered = (const quill_plugin_record*)found;
        r->fun = registered->fun;
        r->ud = registered->ud;
        r->name = name;
        /* The name is already off the stack, so the function finds its own arguments on top. It
           can tell the pass from vm->mode and keep its state through the address of ud. */
        r->fun(vm, s, &r->ud);
        return QUILL_OK;
    }
    case QUILL_INIT:
        r = (quill_plugin_record*)quill_word_state(vm);
        r->name = quill_stack_pop_string(s);
        if (r->fun != NULL) r->fun(vm, s, &r->ud);
        return QUILL_OK;
    case QUILL_COMPUTE:
        r = (quill_plugin_record*)quill_word_state(vm);
        if (r->fun != NULL) r->fun(vm, s, &r->ud);
        return QUILL_OK;
    case QUILL_DESTROY:
        r = (quill_plugin_record*)quill_word_state(vm);
        /* The function sees the destroy pass too, so that it can release what it put in ud, and
           this must come before the record holding ud is freed. */
        if (r != NULL && r->fun != NULL) r->fun(vm, s, &r->ud);
        free(r);
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}

/* The pipe's state is the library handle, closed when the occurrence is destroyed. */
int quill_fc(quill_value_stack* s, void* ud)
{
    quillvm_data* vm = (quillvm_data*)ud;
    quillvm_pipe* pipe;
    switch (vm->mode) {
    case QUILL_CREATE: {
        if ((pipe = quill_word_append(vm, QUILL_TYPE(fc), NULL)) == NULL) return QUILL_NOT_OK;
        if (quill_word_args(vm, s, "s", "Not enough arguments for fclose\n", QUILL_ARGS_RAISE) != QUILL_OK)
            return QUILL_NOT_OK;
        void* found;
        if (quillvm_ftmap_search_kind(vm, quill_stack_pop_string(s), QUILL_UD_PLUGIN, &found) != QUILL_OK) {
            s->error++;
            return QUILL_NOT_OK;
        }
        /* The handle is just noted here; the library stays open through the passes that follow, so
           its functions can still be called. If the lookup failed the state stays NULL and destroy
           closes nothing. */
        pipe->ud = ((quill_plugin_record*)found)->library;
        return QUILL_OK;
    }
    case QUILL_INIT:
        quill_stack_pop_string(s);
        return QUILL_OK;
    case QUILL_DESTROY:
        if (quill_word_state(vm) != NULL) dlclose(quill_word_state(vm));
        return QUILL_OK;
    default:
        return QUILL_OK;
    }
}

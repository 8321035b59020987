/* The built-in words: registration order, pipe types and the helpers every word uses. */
#ifndef TW_QUILL_WORDS_H
#define TW_QUILL_WORDS_H

#include "Tonewright/Native/Quill/quill.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The built-in words in registration order: X(identifier, name, function). A pipe's type is
   the position in this list plus 2; a function under several names records one name's type. */
#define QUILL_WORDS(X) \
    X(mul_sign, "*", quill_mul) \
    X(add_sign, "+", quill_add) \
    X(sub_sign, "-", quill_sub) \
    X(div_sign, "/", quill_divide) \
    X(bracket_open, "[", quill_bracket_open) \
    X(bracket_close, "]", quill_bracket_close) \
    X(bitand, "&", quill_and) \
    X(bitor, "|", quill_or) \
    X(bitxor, "^", quill_xor) \
    X(lshift, "<<", quill_leftshift) \
    X(rshift, ">>", quill_rightshift) \
    X(mod_sign, "%", quill_mod) \
    X(abs, "abs", quill_abs) \
    X(adsr, "adsr", quill_adsr) \
    X(allpass, "allpass", quill_allpass) \
    X(atone, "atone", quill_atone) \
    X(autowah, "autowah", quill_autowah) \
    X(add, "add", quill_add) \
    X(ampdb, "ampdb", quill_ampdb) \
    X(bal, "bal", quill_bal) \
    X(biscale, "biscale", quill_biscale) \
    X(bitcrush, "bitcrush", quill_bitcrush) \
    X(blsaw, "blsaw", quill_saw) \
    X(blsquare, "blsquare", quill_square) \
    X(bltriangle, "bltriangle", quill_triangle) \
    X(bpm2dur, "bpm2dur", quill_bpm2dur) \
    X(bpm2rate, "bpm2rate", quill_bpm2rate) \
    X(branch, "branch", quill_branch) \
    X(brown, "brown", quill_brown) \
    X(butbp, "butbp", quill_butbp) \
    X(butbr, "butbr", quill_butbr) \
    X(buthp, "buthp", quill_buthp) \
    X(butlp, "butlp", quill_butlp) \
    X(cf, "cf", quill_crossfade) \
    X(changed, "changed", quill_changed) \
    X(clip, "clip", quill_clip) \
    X(clock, "clock", quill_clock) \
    X(comb, "comb", quill_comb) \
    X(conv, "conv", quill_conv) \
    X(count, "count", quill_count) \
    X(crossfade, "crossfade", quill_crossfade) \
    X(dcblk, "dcblk", quill_dcblk) \
    X(delay, "delay", quill_delay) \
    X(diode, "diode", quill_diode) \
    X(dist, "dist", quill_dist) \
    X(div, "div", quill_divide) \
    X(dmetro, "dmetro", quill_dmetro) \
    X(drip, "drip", quill_drip) \
    X(drop, "drop", quill_drop) \
    X(dtrig, "dtrig", quill_dtrig) \
    X(dup, "dup", quill_dup) \
    X(dup2, "dup2", quill_dup2) \
    X(dur, "dur", quill_dur) \
    X(durs, "durs", quill_durs) \
    X(dust, "dust", quill_dust) \
    X(eq, "eq", quill_eq) \
    X(eqfil, "eqfil", quill_eqfil) \
    X(eval, "eval", quill_eval) \
    X(expon, "expon", quill_expon) \
    X(f, "f", quill_fe) \
    X(fl, "fl", quill_fl) \
    X(fli, "fli", quill_fli) \
    X(fc, "fc", quill_fc) \
    X(fe, "fe", quill_fe) \
    X(floor, "floor", quill_floor) \
    X(fm, "fm", quill_fm) \
    X(fof, "fof", quill_fof) \
    X(fog, "fog", quill_fog) \
    X(fosc, "fosc", quill_fosc) \
    X(frac, "frac", quill_frac) \
    X(ftsum, "ftsum", quill_ftsum) \
    X(gbuzz, "gbuzz", quill_gbuzz) \
    X(gen_eval, "gen_eval", quill_gen_eval) \
    X(gen_line, "gen_line", quill_gen_line) \
    X(gen_padsynth, "gen_padsynth", quill_gen_padsynth) \
    X(gen_sine, "gen_sine", quill_gen_sine) \
    X(gen_rand, "gen_rand", quill_gen_rand) \
    X(gen_composite, "gen_composite", quill_gen_composite) \
    X(gen_sinesum, "gen_sinesum", quill_gen_sinesum) \
    X(gen_quill, "gen_quill", quill_gen_quill) \
    X(gen_vals, "gen_vals", quill_gen_vals) \
    X(get, "get", quill_get) \
    X(gt, "gt", quill_gt) \
    X(hilbert, "hilbert", quill_hilbert) \
    X(in, "in", quill_in) \
    X(incr, "incr", quill_incr) \
    X(inv, "inv", quill_inv) \
    X(jcrev, "jcrev", quill_jcrev) \
    X(jitter, "jitter", quill_jitter) \
    X(limit, "limit", quill_limit) \
    X(line, "line", quill_line) \
    X(load, "load", quill_load) \
    X(sdelay, "sdelay", quill_sdelay) \
    X(slice, "slice", quill_slice) \
    X(slist, "slist", quill_slist) \
    X(sqrt, "sqrt", quill_sqrt) \
    X(log, "log", quill_log) \
    X(log10, "log10", quill_log10) \
    X(lpf18, "lpf18", quill_lpf18) \
    X(lt, "lt", quill_lt) \
    X(max, "max", quill_max) \
    X(maygate, "maygate", quill_maygate) \
    X(maytrig, "maytrig", quill_maytrig) \
    X(metro, "metro", quill_metro) \
    X(mincer, "mincer", quill_mincer) \
    X(min, "min", quill_min) \
    X(mix, "mix", quill_mix) \
    X(mode, "mode", quill_mode) \
    X(moogladder, "moogladder", quill_moogladder) \
    X(mtof, "mtof", quill_mtof) \
    X(mul, "mul", quill_mul) \
    X(ne, "ne", quill_ne) \
    X(noise, "noise", quill_noise) \
    X(nsmp, "nsmp", quill_nsmp) \
    X(osc, "osc", quill_osc) \
    X(oscmorph4, "oscmorph4", quill_oscmorph4) \
    X(oscmorph2, "oscmorph2", quill_oscmorph2) \
    X(p, "p", quill_p) \
    X(palias, "palias", quill_palias) \
    X(pan, "pan", quill_pan) \
    X(panst, "panst", quill_panst) \
    X(pareq, "pareq", quill_pareq) \
    X(paulstretch, "paulstretch", quill_paulstretch) \
    X(pdhalf, "pdhalf", quill_pdhalf) \
    X(peaklim, "peaklim", quill_peaklim) \
    X(phaser, "phaser", quill_phaser) \
    X(phasor, "phasor", quill_phasor) \
    X(pinknoise, "pinknoise", quill_pinknoise) \
    X(pluck, "pluck", quill_pluck) \
    X(port, "port", quill_port) \
    X(pos, "pos", quill_pos) \
    X(posc3, "posc3", quill_posc3) \
    X(print, "print", quill_printword) \
    X(prop, "prop", quill_prop) \
    X(pset, "pset", quill_pset) \
    X(pshift, "pshift", quill_pshift) \
    X(ptrack, "ptrack", quill_ptrack) \
    X(rand, "rand", quill_rand) \
    X(randh, "randh", quill_randh) \
    X(randi, "randi", quill_randi) \
    X(ref, "ref", quill_ref) \
    X(render, "render", quill_render) \
    X(reson, "reson", quill_reson) \
    X(reverse, "reverse", quill_reverse) \
    X(revsc, "revsc", quill_revsc) \
    X(rms, "rms", quill_rms) \
    X(rot, "rot", quill_rot) \
    X(round, "round", quill_round) \
    X(rpt, "rpt", quill_rpt) \
    X(rspline, "rspline", quill_rspline) \
    X(samphold, "samphold", quill_samphold) \
    X(saturator, "saturator", quill_saturator) \
    X(saw, "saw", quill_saw) \
    X(say, "say", quill_say) \
    X(scale, "scale", quill_scale) \
    X(scrambler, "scrambler", quill_scrambler) \
    X(set, "set", quill_set) \
    X(setdurs, "setdurs", quill_setdurs) \
    X(sget, "sget", quill_sget) \
    X(sine, "sine", quill_sine) \
    X(smoothdelay, "smoothdelay", quill_smoothdelay) \
    X(slick, "slick", quill_slick) \
    X(square, "square", quill_square) \
    X(sr, "sr", quill_sr) \
    X(srand, "srand", quill_srand) \
    X(sub, "sub", quill_sub) \
    X(streson, "streson", quill_streson) \
    X(swap, "swap", quill_swap) \
    X(switch, "switch", quill_switch) \
    X(tabread, "tabread", quill_tabread) \
    X(tadsr, "tadsr", quill_tadsr) \
    X(talias, "talias", quill_talias) \
    X(tbldur, "tbldur", quill_tbldur) \
    X(tblrec, "tblrec", quill_tblrec) \
    X(tblsize, "tblsize", quill_tblsize) \
    X(tdiv, "tdiv", quill_tdiv) \
    X(tenv, "tenv", quill_tenv) \
    X(tenv2, "tenv2", quill_tenv2) \
    X(tenvx, "tenvx", quill_tenvx) \
    X(tgate, "tgate", quill_tgate) \
    X(tget, "tget", quill_tget) \
    X(thresh, "thresh", quill_thresh) \
    X(timer, "timer", quill_timer) \
    X(tin, "tin", quill_tin) \
    X(tick, "tick", quill_tick) \
    X(tog, "tog", quill_tog) \
    X(tone, "tone", quill_tone) \
    X(tphasor, "tphasor", quill_tphasor) \
    X(tport, "tport", quill_tport) \
    X(tprop, "tprop", quill_tprop) \
    X(trand, "trand", quill_trand) \
    X(triangle, "triangle", quill_triangle) \
    X(tri, "tri", quill_triangle) \
    X(tseq, "tseq", quill_tseq) \
    X(tseg, "tseg", quill_tseg) \
    X(tset, "tset", quill_tset) \
    X(var, "var", quill_var) \
    X(varset, "varset", quill_varset) \
    X(vdelay, "vdelay", quill_vdelay) \
    X(voc, "voc", quill_voc) \
    X(waveset, "waveset", quill_waveset) \
    X(writecode, "writecode", quill_writecode) \
    X(wpkorg35, "wpkorg35", quill_wpkorg35) \
    X(zeros, "zeros", quill_zeros) \
    X(zitarev, "zitarev", quill_zitarev) \
    X(zrev, "zrev", quill_zrev)

/* Numbers the words by expanding the list, so an index follows from an entry's place in it.
   Counting starts at 0: mul_sign is 0 and abs, the thirteenth entry, is 12, which makes
   QUILL_TYPE(abs) 12 + 2 = 14. Inserting, removing or moving an entry shifts the index and type of
   the words behind it, so code should use QUILL_TYPE and not a written-out number. QUILL_NWORDS
   stands last and therefore equals the number of entries; the highest type is QUILL_NWORDS + 1. */
enum quill_word_index {
/* Only the identifier is used here; name and function are accepted because the list passes three
   arguments. The prefix is pasted on so that entries such as switch, a keyword, or div and log,
   names of C library functions, become ordinary enumerators that clash with nothing. Identifiers
   must be unique in the list, which is why "*" goes by mul_sign beside mul. The comma ending each
   expansion lets QUILL_NWORDS follow directly. */
#define QUILL_INDEX(id, name, fn) QUILL_I_##id,
    QUILL_WORDS(QUILL_INDEX)
#undef QUILL_INDEX
    QUILL_NWORDS
};

/* The pipe type of a registered name. */
#define QUILL_TYPE(id) ((uint32_t)QUILL_I_##id + 2u)

/* Gives every function in the list the same signature, so a word's definition must take the stack
   and the user pointer and return int. A function listed under several names is declared once per
   name: quill_triangle comes from bltriangle, triangle and tri. Repeating an identical declaration
   is legal in C and C++, so aliases need no special handling here, though each alias still has its
   own index. The declarations sit inside the extern "C" block and so have C linkage for C++
   callers. */
#define QUILL_DECLARE(id, name, fn) int fn(quill_value_stack* stack, void* ud);
QUILL_WORDS(QUILL_DECLARE)
#undef QUILL_DECLARE

/* Appends the calling word's pipe to the list being built; returns the pipe, or NULL (reported)
   when memory ran out. */
quillvm_pipe* quill_word_append(quillvm_data* vm, uint32_t type, void* state);

/* quill_stack_pop_float and quill_stack_push_float with their common case inline: what the
   words of a compute pass use. */
static inline float quill_fast_pop_float(quill_value_stack* s)
{
    /* pos counts the values on the stack, so the top one is at pos - 1. The tests run left to
       right, and pos > 0 has to come before the type is read, or an empty stack would be indexed
       at -1. With pos 3 and a float in slot 2, pos becomes 2 and that slot's fval is returned. The
       slot itself is not cleared. pos changes only once all three tests have passed, so the
       fallback below sees the stack untouched. */
    if (s->error == 0 && s->pos > 0 && s->stack[s->pos - 1].type == QUILL_FLOAT) return s->stack[--s->pos].fval;
    /* An earlier error, an empty stack or a top value that is not a float ends up here, so the
       ordinary pop alone decides what those cases return and report. */
    return quill_stack_pop_float(s);
}

/* Counterpart of quill_fast_pop_float: it stores the value directly when there is room and no
   error is pending, and otherwise leaves the whole job to the ordinary push. The caller learns the
   outcome from the return value, QUILL_OK on the inline path. */
static inline int quill_fast_push_float(quill_value_stack* s, float value)
{
    /* pos is also the index of the next free slot, so it must stay below QUILL_STACK_SIZE for the
       write to be in bounds. At QUILL_STACK_SIZE - 1 the last slot is filled and pos reaches
       QUILL_STACK_SIZE; the push after that fails this test and takes the fallback. A pending
       error also keeps the inline path from adding values. */
    if (s->error == 0 && s->pos < QUILL_STACK_SIZE) {
        /* The post-increment takes the free slot and counts it in one step, so the fields below
           must all be filled before anything else looks at the top of the stack. */
        quill_stack_val* v = &s->stack[s->pos++];
        v->fval = value;
        /* Slots are reused and the inline pop leaves their old contents behind, so a string
           pointer from an earlier value could still be here. Clearing it and setting the type
           keeps the three fields in agreement about what the slot holds. */
        v->sval = NULL;
        v->type = QUILL_FLOAT;
        return QUILL_OK;
    }
    /* Nothing has been changed at this point, so the ordinary push starts from the same stack, and
       its result goes to the caller as it is. */
    return quill_stack_push_float(s, value);
}

/* Drops the running program's block plan. */
void quill_block_plan_free(quillvm_data* vm);

/* quill_check_args with the signature's length known. */
int quill_check_args_n(quill_value_stack* s, const char* signature, int32_t n);

/* What a failed argument check does to the stack's error count, beyond the check's own flag. */
enum { QUILL_ARGS_KEEP = 0, QUILL_ARGS_RAISE = 1 };

/* A word's arguments checked against its signature (quill_check_args). When they do not match:
   prints the message (NULL: none), raises the error count when asked, and fails. */
int quill_word_args(quillvm_data* vm, quill_value_stack* s, const char* signature, const char* message, int raise);

/* Pops and drops the arguments of a signature, its last first ('s' a string, any other a number):
   what a pass that does not use them does. */
void quill_drop_args(quill_value_stack* s, const char* signature);

/* The state handed over in create, found through the pipe being run. */
static inline void* quill_word_state(const quillvm_data* vm)
{
    /* Depends on vm->last pointing at the pipe being run, so it is meant for calls from inside a
       running word; last is followed without a test and must not be null. The result has no type:
       the word must convert it back to the type it passed as state when it appended the pipe. The
       const on vm does not carry over to the state, which stays writable. */
    return vm->last->ud;
}

#ifdef __cplusplus
}
#endif

#endif

#pragma once
// The 50-word patch of the stack-language benchmarks, as a program and as a Csound instrument.

namespace kxbench {

/// Four detuned saws, a ladder filter swept by a metro-triggered envelope, a fed-back variable
/// delay and a stereo reverb: 50 words.
inline const char* const kQuillPatch =
    "220 0.2 saw 220.7 0.2 saw + 219.4 0.2 saw + 221.3 0.2 saw + 0.5 * "
    "4 metro 0.005 0.05 0.2 tenv 3000 * 200 + 0.3 moogladder "
    "0.4 0.25 0.5 vdelay dup 0.9 8000 revsc + 0.5 * 1 p 0.01 * + 0 p 0.01 * +";

inline const char* const kQuillPatchCsound = R"(ain1, ain2 ins
a1 vco2 0.2, 220
a2 vco2 0.2, 220.7
a3 vco2 0.2, 219.4
a4 vco2 0.2, 221.3
asum = (a1 + a2 + a3 + a4) * 0.5
ktr metro 4
kenv trigLinseg ktr, 0, 0.005, 1, 0.05, 1, 0.2, 0
afil moogladder asum, kenv * 3000 + 200, 0.3
afb init 0
adel vdelay afil + afb * 0.4, 250, 500
afb = adel
arl, arr reverbsc adel, adel, 0.9, 8000
aout = (arl + arr) * 0.5 + ain2 * 0.01 + ain1 * 0.01
outs aout, aout)";

} // namespace kxbench

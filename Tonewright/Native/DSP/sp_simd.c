/*
 * Asks the CPU for its features on the first query and keeps the answer in one atomic, which later
 * queries read. The force functions overwrite that answer or set it back to 0; without
 * SP_SIMD_AVX2 all four functions return 0.
 */
#include "Tonewright/Native/DSP/sp_simd.h"

#if defined(SP_SIMD_AVX2)
#include <stdatomic.h>

static atomic_int sp_simd_isa; /* 0 not chosen yet, 1 baseline, 2 AVX2, 3 AVX-512 */

static int sp_simd_chosen(void)
{
    int isa = atomic_load_explicit(&sp_simd_isa, memory_order_relaxed);
    if (isa == 0) {
        if (!__builtin_cpu_supports("avx2")) isa = 1;
        else if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) isa = 3;
        else isa = 2;
        atomic_store_explicit(&sp_simd_isa, isa, memory_order_relaxed);
    }
    return isa;
}

int sp_simd_avx2(void) { return sp_simd_chosen() >= 2; }

int sp_simd_avx512(void) { return sp_simd_chosen() == 3; }

int sp_simd_force_baseline(int on)
{
    atomic_store_explicit(&sp_simd_isa, on ? 1 : 0, memory_order_relaxed);
    return sp_simd_avx2();
}

int sp_simd_force_avx2(int on)
{
    atomic_store_explicit(&sp_simd_isa, 0, memory_order_relaxed);
    /* Only a choice of 3 is lowered, so a CPU without AVX2 stays at 1 rather than being raised to
       2. */
    if (on && sp_simd_chosen() == 3) atomic_store_explicit(&sp_simd_isa, 2, memory_order_relaxed);
    return sp_simd_avx2();
}
#else
int sp_simd_avx2(void) { return 0; }

int sp_simd_avx512(void) { return 0; }

int sp_simd_force_baseline(int on)
{
    (void)on;
    return 0;
}

int sp_simd_force_avx2(int on)
{
    (void)on;
    return 0;
}
#endif

// The x86 test and the target attributes of the vector bodies, in one place: a body is compiled
// for its instruction set with one of these and only called when the family's vector choice
// reaches it, so the rest of a file stays on the tree's baseline.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>
#define TQX_X86 1
#else
#define TQX_X86 0
#endif

#if TQX_X86
#define TQX_TARGET_SSE2 __attribute__((target("sse2")))
#define TQX_TARGET_SSSE3 __attribute__((target("ssse3")))
#define TQX_TARGET_AVX __attribute__((target("avx")))
#define TQX_TARGET_AVX2 __attribute__((target("avx2")))
// The AVX-512 targets: F and BW (512-bit forms only: the record has no bit for VL), and the
// same with VBMI's byte permutes.
#define TQX_TARGET_AVX512 __attribute__((target("avx512f,avx512bw")))
#define TQX_TARGET_AVX512VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#endif

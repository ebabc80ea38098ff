#pragma once
// The x86 vector intrinsics (nothing on other processors). GCC 12 warns, inside its own
// AVX-512 headers, that the undefined lanes its intrinsics hand to the builtins may be used
// uninitialized (they are not: every lane of every result is defined); the warning is
// silenced within those headers alone.

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif
